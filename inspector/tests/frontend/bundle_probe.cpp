// Prints the table of the bundle it is linked with, one record a line: path, size, digest.
// The rebuild test compiles it in a scratch project to watch the build step regenerate.
#include "frontend_bundle_table.hpp"

#include <cstdio>

int main() {
    for (const brimly::FrontendAsset& asset : brimly::bundle_data::RECORDS) {
        if (brimly::FrontendBundle::lookup(asset.path) != &asset) return 1;
        std::printf("%.*s\t%zu\t", static_cast<int>(asset.path.size()), asset.path.data(), asset.content.size());
        for (const auto byte : asset.sha256) std::printf("%02x", byte);
        std::printf("\n");
    }
    return 0;
}
