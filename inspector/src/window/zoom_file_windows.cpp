#include "window/zoom_file.hpp"

#include <fstream>
#include <system_error>

namespace brimly::zoom_file_io {

std::optional<std::string> read_start(const std::filesystem::path& file, std::size_t most) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(most, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) return std::nullopt;
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

// The folders under the user's profile take its access list, which admits the user alone.
bool replace(const std::filesystem::path& file, std::string_view text) {
    std::error_code failed;
    std::filesystem::create_directories(file.parent_path(), failed);
    if (failed) return false;
    std::filesystem::path part = file;
    part += L".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.close();
        if (!out) {
            std::filesystem::remove(part, failed);
            return false;
        }
    }
    std::filesystem::rename(part, file, failed);
    if (failed) std::filesystem::remove(part, failed);
    return !failed;
}

}  // namespace brimly::zoom_file_io
