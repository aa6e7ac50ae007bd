#include "app/review/core/PDFSchemeHandler.h"

#include "platform/FileIO.h"

SchemeReplies::Answer PDFSchemeHandler::answer(const std::string& url, const TabDocuments& documents) {
    auto items = SchemeReplies::queryItems(url);
    const platform::QueryItem* p = SchemeReplies::firstItem(items, "p");
    if (!p || !p->value) return SchemeReplies::failure(scheme, 1);

    auto file = documents.resolve(*p->value);
    if (!file) {
        platform::SchemeResponse missing;
        missing.status = 404;
        missing.headers = {{"Access-Control-Allow-Origin", SchemeReplies::pageOrigin}};
        return missing;
    }
    auto bytes = platform::FileIO::read(*file);
    if (!bytes) return SchemeReplies::failure(scheme, 1);
    return SchemeReplies::served("application/pdf", std::move(*bytes), true, SchemeReplies::pageOrigin);
}

void PDFSchemeHandler::start(std::shared_ptr<platform::SchemeTask> task) {
    SchemeReplies::deliver(*task, answer(task->request().url, *documents_));
}
