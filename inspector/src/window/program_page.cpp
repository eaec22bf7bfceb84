#include "window/program_page.hpp"

namespace brimly {

std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': out.append("&amp;"); break;
            case '<': out.append("&lt;"); break;
            case '>': out.append("&gt;"); break;
            case '"': out.append("&quot;"); break;
            case '\'': out.append("&#39;"); break;
            default: out.push_back(c);
        }
    }
    return out;
}

std::string program_page_html(std::string_view title, std::string_view body_html) {
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">\n"
        "<meta name=\"color-scheme\" content=\"light dark\">\n<title>";
    page.append(html_escape(title));
    page.append(
        "</title>\n<style>\n"
        ":root { color-scheme: light dark; --fg: #202124; --bg: #ffffff; --muted: #5f6368; --code: #f1f3f4; }\n"
        "@media (prefers-color-scheme: dark) {\n"
        "  :root { --fg: #e8eaed; --bg: #202124; --muted: #9aa0a6; --code: #303134; }\n"
        "}\n"
        "html, body { margin: 0; height: 100%; background: var(--bg); color: var(--fg); }\n"
        "body { display: flex; align-items: center; justify-content: center;\n"
        "       font: 15px/1.5 system-ui, -apple-system, \"Segoe UI\", sans-serif; }\n"
        "main { max-width: 36em; padding: 2em; }\n"
        "h1 { font-size: 1.3em; font-weight: 600; margin: 0 0 0.6em; }\n"
        "p { margin: 0.5em 0; color: var(--muted); }\n"
        "code { font: 0.95em ui-monospace, \"Cascadia Mono\", \"DejaVu Sans Mono\", monospace;\n"
        "       background: var(--code); color: var(--fg); padding: 0.15em 0.4em; border-radius: 4px; }\n"
        "</style></head>\n<body><main>\n<h1>");
    page.append(html_escape(title));
    page.append("</h1>\n");
    page.append(body_html);
    page.append("\n</main></body></html>\n");
    return page;
}

std::string waiting_page_html(std::string_view inspector_address) {
    const std::string address = html_escape(inspector_address);
    return program_page_html(
        "Waiting for the inspector",
        "<p>Nothing answers at <code>" + address + "</code> yet. Start a script with an inspector there:</p>\n"
        "<p><code>node --inspect=" + address + " your-script.js</code></p>\n"
        "<p>The debugger opens here as soon as the inspector is up, and again in this window each time "
        "the process is restarted.</p>");
}

}  // namespace brimly
