#pragma once

#include <string>

#include "common/error_chain.hpp"

// The program's folders of the user's own data (the web view's website data, its caches, the
// zoom) are the user's alone: a frontend's local storage keeps what was typed into the console.
// One implementation per platform. On Windows both calls do nothing: the folders live under the
// user's profile, whose default access list already admits only the user, the system and the
// administrators, and a new file takes that list from its folder.
namespace brimly::private_folder {

// Creates `path` (and any missing parents) open to its owner alone. A folder that others could
// reach loses every access of others, and so does whatever under it the user owns: folders become
// owner-only (0700 at most), files likewise (0600 for a plain one). Symbolic links are not
// followed. A folder that cannot be created or tightened is a failure; an entry below it that
// cannot be tightened is passed over (the folder above already keeps others out).
[[nodiscard]] Result<void> make_private(const std::string& path);

// From here on, what the process creates is its owner's alone (folders 0700, files 0600), whatever
// mask the user started it with: files the web view's own processes create later included. Call it
// before the web view starts any process. What the program starts for the user (a command, a
// download's file) gets the user's own mask back: see user_file_mask().
void keep_new_files_private();

// The file creation mask the process started with (the user's umask), whether or not
// keep_new_files_private() has run since. 0 on Windows.
[[nodiscard]] unsigned user_file_mask();

}  // namespace brimly::private_folder
