#include "common/private_folder.hpp"

namespace brimly::private_folder {

// The profile's own access list already keeps others out (see the header).
Result<void> make_private(const std::string&) { return {}; }

void keep_new_files_private() {}

unsigned user_file_mask() { return 0; }

}  // namespace brimly::private_folder
