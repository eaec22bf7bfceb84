// The prelude of the frontend's page scripts: whether the frame it runs in shows the embedded
// frontend's own page, the top frame under the scheme or its http://<scheme>.<host>/ form. Pages
// the frontend frames, and any other page, are not. The program puts it before each page script,
// which knows it as isFrontendPage (frontend_page.cpp); is_frontend_document() is the program's
// side of the same rule, and both are tested against one table of addresses.
(scheme) => window.top === window &&
    (location.protocol === scheme + ':' ||
     (location.protocol === 'http:' && location.hostname.startsWith(scheme + '.')))
