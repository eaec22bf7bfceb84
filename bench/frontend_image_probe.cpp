// The smallest program that embeds the frontend: its size less the content bytes is what the
// bundle's table, paths and lookup cost the image.
#include "frontend/asset_responder.hpp"

int main(int argc, char** argv) {
    return argc > 1 && brimly::reply_for_uri(argv[1]).status == 200 ? 0 : 1;
}
