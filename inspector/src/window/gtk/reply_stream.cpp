#include "window/gtk/reply_stream.hpp"

#include <algorithm>

namespace brimly {

namespace {

// What one piece may hold so that its message, with WebKit's message header and the task's
// identifiers, stays under the 4096 bytes that WebKit sends inline.
constexpr gsize REPLY_PIECE = 3584;

struct PieceStream {
    GMemoryInputStream parent;
};
struct PieceStreamClass {
    GMemoryInputStreamClass parent_class;
};

G_DEFINE_TYPE(PieceStream, piece_stream, G_TYPE_MEMORY_INPUT_STREAM)

gssize (*memory_read)(GInputStream*, void*, gsize, GCancellable*, GError**) = nullptr;

// The memory stream's non-blocking read, which WebKit's asynchronous read uses, calls this too.
gssize piece_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
    return memory_read(stream, buffer, std::min(count, REPLY_PIECE), cancellable, error);
}

void piece_stream_class_init(PieceStreamClass* klass) {
    GInputStreamClass* input = G_INPUT_STREAM_CLASS(klass);
    memory_read = input->read_fn;
    input->read_fn = &piece_read;
}

void piece_stream_init(PieceStream*) {}

}  // namespace

GInputStream* reply_stream(GBytes* bytes) {
    auto* stream = static_cast<GMemoryInputStream*>(g_object_new(piece_stream_get_type(), nullptr));
    g_memory_input_stream_add_bytes(stream, bytes);
    return G_INPUT_STREAM(stream);
}

void finish_scheme_request(WebKitURISchemeRequest* request, const AssetReply& reply) {
    GBytes* bytes = g_bytes_new_static(reply.body.data(), reply.body.size());
    GInputStream* stream = reply_stream(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(reply.body.size()));
    g_object_unref(stream);

    webkit_uri_scheme_response_set_status(response, reply.status, nullptr);
    // The content types are short static texts; a NUL-terminated copy on the stack suffices.
    char content_type[128] = {};
    reply.content_type.copy(content_type, std::min(reply.content_type.size(), sizeof content_type - 1));
    webkit_uri_scheme_response_set_content_type(response, content_type);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", content_type);
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers

    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

}  // namespace brimly
