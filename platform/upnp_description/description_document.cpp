/*
 * A description's bytes as a document. Strict XML, with one allowance:
 * what follows the root element is ignored. A home theatre seen in the
 * field sends bytes after `</root>`, which libxml2 refuses as extra content
 * at the end of the document. The parser's SAX callbacks note where the
 * root element ends; when the only fault is content after that point, the
 * bytes up to it are read again, strictly, on their own. Nothing before
 * the root's end is forgiven.
 */
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <climits>

#include "upnp_description.h"

namespace upnp_description {

namespace {

constexpr int kOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// Where the root element ended, noted from inside the parse.
struct root_watch {
    startElementNsSAX2Func start = nullptr;
    endElementNsSAX2Func end = nullptr;
    long depth = 0;
    long root_end = -1;  // bytes consumed when the root element closed
};

// The parse is synchronous and never re-entered: one watch per thread.
thread_local root_watch *t_watch = nullptr;

root_watch *watch_of(void *) { return t_watch; }

void on_start(void *ctx, const xmlChar *localname, const xmlChar *prefix, const xmlChar *uri,
              int nb_namespaces, const xmlChar **namespaces, int nb_attributes, int nb_defaulted,
              const xmlChar **attributes) {
    root_watch *w = watch_of(ctx);
    ++w->depth;
    w->start(ctx, localname, prefix, uri, nb_namespaces, namespaces, nb_attributes, nb_defaulted,
             attributes);
}

void on_end(void *ctx, const xmlChar *localname, const xmlChar *prefix, const xmlChar *uri) {
    root_watch *w = watch_of(ctx);
    w->end(ctx, localname, prefix, uri);
    if (--w->depth == 0 && w->root_end < 0)
        w->root_end = xmlByteConsumed(static_cast<xmlParserCtxtPtr>(ctx));
}

}  // namespace

xmlDoc *read_document(const char *data, size_t size, const char *url) {
    if (!data || size == 0 || size > kDescriptionMax || size > size_t(INT_MAX)) return nullptr;
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt) return nullptr;
    root_watch watch;
    if (ctxt->sax && ctxt->sax->startElementNs && ctxt->sax->endElementNs) {
        watch.start = ctxt->sax->startElementNs;
        watch.end = ctxt->sax->endElementNs;
        ctxt->sax->startElementNs = on_start;
        ctxt->sax->endElementNs = on_end;
    }
    t_watch = &watch;
    xmlDoc *doc = xmlCtxtReadMemory(ctxt, data, int(size), url, nullptr, kOptions);
    t_watch = nullptr;
    const xmlError *error = doc ? nullptr : xmlCtxtGetLastError(ctxt);
    const bool extra_only = error && error->code == XML_ERR_DOCUMENT_END;
    xmlFreeParserCtxt(ctxt);
    // The SAX callbacks stop at the first fatal error, so a root end noted
    // means everything up to it was well formed.
    if (extra_only && watch.root_end > 0 && size_t(watch.root_end) < size)
        doc = xmlReadMemory(data, int(watch.root_end), url, nullptr, kOptions);
    return doc;
}

}  // namespace upnp_description
