/*
 * Keeps one PDF open in qpdf for structure and edits, and lets poppler read it for text, search,
 * labels and rendering. The shared state is Impl: the qpdf object, the source bytes, a recursive
 * mutex, and a generation number that an edit raises through touched(). Before poppler is used,
 * popplerDocument compares that number with the one it last loaded and, if they differ, loads the
 * current state again. An edit takes the lock, checks its indexes, flattens inherited attributes
 * where pages are moved or copied, changes the objects and then calls touched(). Where qpdf throws
 * inside an edit, the catch turns it into false or a failed Result.
 */
#include "platform/pdfdoc/PdfDocument.h"

#include "platform/FileIO.h"
#include "platform/image/ImageCodec.h"
#include "platform/pdfdoc/PageImageCensus.h"
#include "platform/pdfdoc/QpdfFileWrite.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFOutlineDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::pdf {

namespace {

using QOH = QPDFObjectHandle;

// poppler prints parse complaints to stderr; they are noise for us.
void silencePoppler() {
    // The hook is global to poppler, so one installation per process is enough, and call_once
    // keeps two documents used on different threads from setting it at the same time.
    static std::once_flag once;
    std::call_once(once, [] {
        poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
    });
}

// Brings an angle into 0..359. In C++ % keeps the sign of the dividend, so -90 stays -90 and is
// lifted to 270, while 450 gives 90. An angle that is not a quarter turn, such as 45, passes
// through unchanged.
int normalizeRotation(long long degrees) {
    long long r = degrees % 360;
    if (r < 0) r += 360;
    return static_cast<int>(r);
}

// Anything but exactly four numbers is refused, which lets box() fall through to the next
// candidate box. Corners are sorted per axis, so [612 792 0 0] reads as 0, 0, 612, 792.
std::optional<Rect> rectFrom(QOH array) {
    if (!array.isArray() || array.getArrayNItems() != 4) return std::nullopt;
    double v[4];
    for (int i = 0; i < 4; ++i) {
        QOH item = array.getArrayItem(i);
        if (!item.isNumber()) return std::nullopt;
        v[i] = item.getNumericValue();
    }
    return Rect{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]),
                std::max(v[1], v[3])};
}

QOH rectArray(const Rect& r) {
    return QOH::newArray(QOH::Rectangle(r.x0, r.y0, r.x1, r.y1));
}

// Whole values are written as integers, so 72.0 becomes 72, and others with up to four decimals.
// The 1e15 limit keeps the cast to long long in range, and NaN becomes null, which in a
// destination array means "leave this value as it is".
QOH number(double v) {
    if (std::isnan(v)) return QOH::newNull();
    if (v == std::floor(v) && std::abs(v) < 1e15) return QOH::newInteger(static_cast<long long>(v));
    return QOH::newReal(v, 4);
}

const char* boxKey(PageBox which) {
    switch (which) {
    case PageBox::Media: return "/MediaBox";
    case PageBox::Crop: return "/CropBox";
    case PageBox::Bleed: return "/BleedBox";
    case PageBox::Trim: return "/TrimBox";
    case PageBox::Art: return "/ArtBox";
    }
    return "/CropBox";
}

std::string utf8(const poppler::ustring& s) {
    auto bytes = s.to_utf8();
    return std::string(bytes.begin(), bytes.end());
}

// The native handle behind ForeignAction: the action object and the document
// that owns it, kept alive together.
struct ActionHandle {
    std::shared_ptr<QPDF> owner;
    QOH object;
};

} // namespace

struct PdfDocument::Impl {
    std::shared_ptr<const std::string> source; // bytes qpdf reads from; must outlive it
    std::shared_ptr<QPDF> qpdf;
    std::string password;
    bool repaired = false;
    bool encrypted = false;
    bool flattened = false; // inherited page attributes pushed down to the pages

    // Every call on the document holds this: neither qpdf nor poppler may be
    // used from two threads at once on one document.
    mutable std::recursive_mutex mutex;
    // The mutex is recursive because public methods call one another while holding it: render()
    // calls box() and rotation(), and exchangePages() calls pageCount().
    std::unique_lock<std::recursive_mutex> lock() const { return std::unique_lock(mutex); }

    // poppler's view of the document, rebuilt from bytes after an edit.
    mutable std::unique_ptr<poppler::document> poppler;
    mutable std::string popplerBytes; // poppler reads from these; must outlive it
    mutable unsigned long popplerGeneration = ~0UL;
    unsigned long generation = 0;

    // A page tree that cannot be read yields an empty list, so the range checks in the callers
    // turn a page index away instead of an exception getting out.
    std::vector<QOH> pages() const {
        try {
            return qpdf->getAllPages();
        } catch (const std::exception&) {
            return {};
        }
    }

    // An edit must end here; without it popplerDocument would keep serving the text and pictures
    // of the state before the edit.
    void touched() { ++generation; }

    // Pages must carry their own inherited attributes before they are moved,
    // copied or removed, or they would lose boxes and resources.
    void flatten() {
        // The flag stays valid after later insertions, because the pages brought in carry their
        // own attributes already: another document is flattened before its pages are copied, and
        // new pages are built with their own box and resources.
        if (flattened) return;
        qpdf->pushInheritedAttributesToPage();
        flattened = true;
    }

    // Keyed by object and generation number, because a destination names its page by reference.
    // The map has to be built anew after pages move, as its indexes would be out of date.
    std::map<QPDFObjGen, int> pageIndexByObject() const {
        std::map<QPDFObjGen, int> out;
        auto all = pages();
        for (int i = 0; i < static_cast<int>(all.size()); ++i) out[all[i].getObjGen()] = i;
        return out;
    }

    // qpdf inserts relative to an existing page, not at a number, so the page now at that place
    // becomes the anchor; `at` equal to the page count has no anchor and appends.
    void insertAt(QOH page, int at) {
        auto all = pages();
        if (at >= static_cast<int>(all.size())) {
            qpdf->addPage(page, false);
        } else {
            qpdf->addPageAt(page, true, all[at]);
        }
    }

    // The destination array behind a /Dest value: explicit, named, or a /D dict.
    QOH resolveDest(QOH dest) const {
        if (dest.isName() || dest.isString()) {
            QPDFOutlineDocumentHelper helper(*qpdf);
            dest = helper.resolveNamedDest(dest);
        }
        // A named destination may resolve to a dictionary that wraps the array, so this step has
        // to come after the name lookup.
        if (dest.isDictionary() && dest.hasKey("/D")) dest = dest.getKey("/D");
        return dest;
    }

    Destination readDest(QOH dest, const std::map<QPDFObjGen, int>& index) const {
        Destination out;
        dest = resolveDest(dest);
        if (!dest.isArray() || dest.getArrayNItems() < 1) return out;
        QOH pageRef = dest.getArrayItem(0);
        // A reference to a page that has been taken out of the tree still resolves to a
        // dictionary, so refersToPage is true while page stays unset. A caller can tell that case
        // from a first item that is no page object, such as a plain number.
        out.refersToPage = pageRef.isDictionary();
        if (pageRef.isIndirect()) {
            auto found = index.find(pageRef.getObjGen());
            if (found != index.end()) out.page = found->second;
        }
        if (dest.getArrayNItems() >= 2 && dest.getArrayItem(1).isName()) {
            out.fit = dest.getArrayItem(1).getName().substr(1);
        }
        for (int i = 2; i < dest.getArrayNItems(); ++i) {
            QOH item = dest.getArrayItem(i);
            // Placeholders keep the positions: in [page /XYZ null 700 null] the 700 must remain
            // the second argument.
            out.args.push_back(item.isNumber() ? item.getNumericValue() : Destination::none());
        }
        return out;
    }

    Target readTarget(QOH holder, const std::map<QPDFObjGen, int>& index) const {
        Target t;
        // /Dest takes precedence when both keys are present, and the kind records which of the two
        // forms was found.
        if (holder.hasKey("/Dest")) {
            t.kind = Target::Kind::Destination;
            t.destination = readDest(holder.getKey("/Dest"), index);
            return t;
        }
        QOH action = holder.getKey("/A");
        if (!action.isDictionary()) return t;
        QOH type = action.getKey("/S");
        std::string kind = type.isName() ? type.getName().substr(1) : std::string();
        if (kind == "GoTo") {
            t.kind = Target::Kind::GoTo;
            t.destination = readDest(action.getKey("/D"), index);
            return t;
        }
        // Whatever is not a GoTo, including an action without a readable /S, is carried along as
        // the native object, so buildOutline can write it back without understanding it.
        t.kind = Target::Kind::Other;
        t.action.kind = kind;
        QOH uri = action.getKey("/URI");
        if (uri.isString()) t.action.uri = uri.getUTF8Value();
        t.action.native = std::make_shared<ActionHandle>(ActionHandle{qpdf, action});
        return t;
    }

    // Returns an uninitialized handle when the page is unset or out of range; callers test
    // isInitialized() before storing it, since such a handle is no valid PDF value. Page 2 with
    // fit "XYZ" and no arguments gives [page /XYZ null null null].
    QOH destArray(const Destination& d) {
        auto all = pages();
        if (!d.page || *d.page < 0 || *d.page >= static_cast<int>(all.size())) return QOH();
        QOH array = QOH::newArray();
        array.appendItem(all[*d.page]);
        array.appendItem(QOH::newName("/" + (d.fit.empty() ? std::string("XYZ") : d.fit)));
        for (double v : d.args) array.appendItem(number(v));
        if (d.fit == "XYZ" && d.args.empty()) {
            for (int i = 0; i < 3; ++i) array.appendItem(QOH::newNull());
        }
        return array;
    }

    // A copy of an object of another document (or this one) usable here.
    QOH import(const std::shared_ptr<QPDF>& owner, QOH object) {
        if (owner.get() == qpdf.get()) return object;
        // copyForeignObject takes only indirect objects. A direct dictionary or array is therefore
        // rebuilt member by member, which lets an indirect object nested inside still go through
        // qpdf's own copy.
        if (object.isIndirect()) return qpdf->copyForeignObject(object);
        if (object.isDictionary()) {
            QOH out = QOH::newDictionary();
            for (auto& key : object.getKeys()) out.replaceKey(key, import(owner, object.getKey(key)));
            return out;
        }
        if (object.isArray()) {
            QOH out = QOH::newArray();
            for (int i = 0; i < object.getArrayNItems(); ++i)
                out.appendItem(import(owner, object.getArrayItem(i)));
            return out;
        }
        return object.shallowCopy();
    }

    // links(), removeLink() and setLinkTarget() take their indexes from this filtered list, so an
    // index counts /Link annotations and skips the others: in [Text, Link, Widget, Link] the last
    // one is link 1.
    std::vector<QOH> linkAnnotations(int page) const {
        std::vector<QOH> out;
        auto all = pages();
        if (page < 0 || page >= static_cast<int>(all.size())) return out;
        QOH annots = all[page].getKey("/Annots");
        if (!annots.isArray()) return out;
        for (auto& a : annots.aitems()) {
            if (a.isDictionary() && a.getKey("/Subtype").isNameAndEquals("/Link")) out.push_back(a);
        }
        return out;
    }

    // The outline entries in order, children first-to-last, guarded against loops.
    std::vector<QOH> children(QOH parent, std::set<QPDFObjGen>& seen) const {
        std::vector<QOH> out;
        QOH item = parent.getKey("/First");
        while (item.isDictionary()) {
            // insert().second is false for an entry already visited, which ends a /Next chain that
            // bends back on itself. Sharing one set over a recursive walk also stops an entry that
            // names one of its ancestors as a child.
            if (item.isIndirect() && !seen.insert(item.getObjGen()).second) break;
            out.push_back(item);
            item = item.getKey("/Next");
        }
        return out;
    }

    QOH outlineRoot() const { return qpdf->getRoot().getKey("/Outlines"); }

    // Each index picks a child one level down, so {1, 0} is the first child of the second top
    // entry. An empty path or an index outside its level gives an uninitialized handle, never the
    // root itself.
    QOH outlineAt(const OutlinePath& path) const {
        QOH node = outlineRoot();
        if (!node.isDictionary() || path.empty()) return QOH();
        for (int index : path) {
            std::set<QPDFObjGen> seen;
            auto kids = children(node, seen);
            if (index < 0 || index >= static_cast<int>(kids.size())) return QOH();
            node = kids[index];
        }
        return node;
    }

    // Rewrites /Count of every entry from the tree as it now stands: open
    // entries count their visible descendants, closed ones count negatively.
    int recount(QOH node, std::set<QPDFObjGen>& seen, bool isRoot) {
        auto kids = children(node, seen);
        int visible = 0;
        for (auto& kid : kids) {
            // The child is recounted before its /Count is looked at. The rewrite keeps the sign,
            // so an open entry with children still reads as open afterwards, and a childless one
            // has lost its /Count.
            int inner = recount(kid, seen, false);
            bool open = kid.getKey("/Count").isInteger() && kid.getKey("/Count").getIntValue() > 0;
            // With one open top entry that has three leaf children and one closed top entry that
            // has two, the root gets (1 + 3) + 1 = 5, and the entries themselves get 3 and -2.
            visible += 1 + (open ? inner : 0);
        }
        if (kids.empty()) {
            if (!isRoot) node.removeKey("/Count");
            node.removeKey("/First");
            node.removeKey("/Last");
        } else {
            bool open = isRoot || (node.getKey("/Count").isInteger() &&
                                   node.getKey("/Count").getIntValue() > 0);
            // An entry that has children but no positive /Count is treated as closed and gets the
            // negative number; the root has no closed state.
            node.replaceKey("/Count", QOH::newInteger(open ? visible : -visible));
        }
        if (isRoot && kids.empty()) node.replaceKey("/Count", QOH::newInteger(0));
        return visible;
    }

    void recountOutline() {
        QOH root = outlineRoot();
        if (!root.isDictionary()) return;
        std::set<QPDFObjGen> seen;
        recount(root, seen, true);
    }

    OutlineItem readOutline(QOH node, const std::map<QPDFObjGen, int>& index,
                            std::set<QPDFObjGen>& seen) const {
        OutlineItem item;
        QOH title = node.getKey("/Title");
        if (title.isString()) item.title = title.getUTF8Value();
        QOH count = node.getKey("/Count");
        // The sign of /Count holds the open state: 3 is open, -3 is closed, and a missing or zero
        // count reads as closed.
        item.open = count.isInteger() && count.getIntValue() > 0;
        item.target = readTarget(node, index);
        for (auto& kid : children(node, seen)) item.children.push_back(readOutline(kid, index, seen));
        return item;
    }

    QOH buildOutline(const OutlineItem& item, QOH parent) {
        QOH node = qpdf->makeIndirectObject(QOH::newDictionary());
        node.replaceKey("/Title", QOH::newUnicodeString(item.title));
        node.replaceKey("/Parent", parent);
        switch (item.target.kind) {
        case Target::Kind::Destination:
        case Target::Kind::GoTo: {
            QOH dest = destArray(item.target.destination);
            // A bad page anywhere in the subtree makes the whole build fail; the uninitialized
            // handle is passed up and appendOutlineItem links nothing.
            if (!dest.isInitialized()) return QOH();
            node.replaceKey("/Dest", dest);
            break;
        }
        case Target::Kind::Other: {
            auto handle = std::static_pointer_cast<const ActionHandle>(item.target.action.native);
            // The native action may belong to another document, so it goes through import() before
            // it is stored here.
            if (handle) node.replaceKey("/A", import(handle->owner, handle->object));
            break;
        }
        case Target::Kind::None: break;
        }
        QOH previous;
        for (auto& child : item.children) {
            QOH kid = buildOutline(child, node);
            if (!kid.isInitialized()) return QOH();
            linkLast(node, kid, previous);
            previous = kid;
        }
        // Just the sign matters at this point: recountOutline() later replaces 1 or -1 with the
        // true number, or removes it where there are no children.
        if (item.open) node.replaceKey("/Count", QOH::newInteger(1));
        else if (!item.children.empty()) node.replaceKey("/Count", QOH::newInteger(-1));
        return node;
    }

    // Appends `kid` after `previous`, or after the parent's current /Last when none is given; with
    // neither, the kid becomes /First. /Last moves to the kid in each case, so the next append
    // finds the right neighbour.
    static void linkLast(QOH parent, QOH kid, QOH previous) {
        if (!previous.isInitialized()) {
            QOH last = parent.getKey("/Last");
            if (last.isDictionary()) previous = last;
        }
        if (previous.isInitialized() && previous.isDictionary()) {
            previous.replaceKey("/Next", kid);
            kid.replaceKey("/Prev", previous);
        } else {
            parent.replaceKey("/First", kid);
        }
        parent.replaceKey("/Last", kid);
    }

    // Call this with the lock held, and do not keep the pointer past an edit: the next call after
    // one destroys the document it points to. Null means the state could not be written, is too
    // large, or was not loaded by poppler.
    poppler::document* popplerDocument() const {
        if (poppler && popplerGeneration == generation) return poppler.get();
        // The old view goes first, because it still reads from popplerBytes.
        poppler.reset();
        popplerBytes.clear();
        // Unedited, poppler reads the very bytes qpdf read (they never change);
        // after an edit it reads what we write.
        const std::string* bytes = source.get();
        if (generation != 0 || !source) {
            std::string reason;
            auto out = write(&reason);
            if (!out) return nullptr;
            popplerBytes = std::move(*out);
            bytes = &popplerBytes;
        }
        // load_from_raw_data takes its length as an int.
        if (bytes->size() > static_cast<size_t>(std::numeric_limits<int>::max())) return nullptr;
        silencePoppler();
        poppler.reset(poppler::document::load_from_raw_data(
            bytes->data(), static_cast<int>(bytes->size()), password, password));
        // poppler returns a document object even when the password does not fit, so a locked one
        // is discarded here.
        if (poppler && poppler->is_locked()) poppler.reset();
        popplerGeneration = generation;
        return poppler.get();
    }

    std::optional<std::string> write(std::string* reason) const {
        try {
            QPDFWriter writer(*qpdf);
            writer.setOutputMemory();
            writer.write();
            auto buffer = writer.getBufferSharedPointer();
            return std::string(reinterpret_cast<const char*>(buffer->getBuffer()),
                               buffer->getSize());
        } catch (const std::exception& e) {
            if (reason) *reason = e.what();
            return std::nullopt;
        }
    }
};

PdfDocument::PdfDocument(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PdfDocument::~PdfDocument() = default;

OpenResult PdfDocument::open(const std::string& path, const std::string& password) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        return {OpenStatus::NotFound, "There is no file at " + path + ".", nullptr};
    }
    auto read = FileIO::readFile(path);
    if (!read.bytes) return {OpenStatus::Unreadable, read.error, nullptr};
    return openBytes(std::move(*read.bytes), password);
}

OpenResult PdfDocument::openBytes(std::string bytes, const std::string& password) {
    auto impl = std::make_unique<Impl>();
    // The bytes move into shared storage before qpdf sees them, since processMemoryFile keeps
    // reading from that address later instead of copying it.
    impl->source = std::make_shared<const std::string>(std::move(bytes));
    impl->password = password;
    impl->qpdf = std::make_shared<QPDF>();
    try {
        impl->qpdf->setSuppressWarnings(true);
        // Makes another document that copies from this one take stream data at once, so this one
        // may be closed afterwards. insertPagesFrom relies on it when its source is a temporary
        // working copy.
        impl->qpdf->setImmediateCopyFrom(true);
        impl->qpdf->processMemoryFile("document", impl->source->data(), impl->source->size(),
                                      password.empty() ? nullptr : password.c_str());
        // Reading the page tree is where many broken files first fail.
        impl->qpdf->getAllPages();
        // Warnings are read after the page tree, so that problems met while walking it count as a
        // repair too.
        impl->repaired = impl->qpdf->anyWarnings();
        impl->encrypted = impl->qpdf->isEncrypted();
    } catch (const QPDFExc& e) {
        if (e.getErrorCode() == qpdf_e_password) {
            return {OpenStatus::Encrypted,
                    password.empty() ? "The document is protected by a password."
                                     : "The password does not open the document.",
                    nullptr};
        }
        return {OpenStatus::Damaged, e.getMessageDetail(), nullptr};
    } catch (const std::exception& e) {
        return {OpenStatus::Damaged, e.what(), nullptr};
    }
    return {OpenStatus::Ok, {}, PdfDocumentRef(new PdfDocument(std::move(impl)))};
}

PdfDocumentRef PdfDocument::createEmpty() {
    auto impl = std::make_unique<Impl>();
    impl->qpdf = std::make_shared<QPDF>();
    impl->qpdf->setSuppressWarnings(true);
    impl->qpdf->setImmediateCopyFrom(true);
    impl->qpdf->emptyPDF();
    impl->flattened = true;
    impl->generation = 1; // no source bytes: poppler reads what we write
    return PdfDocumentRef(new PdfDocument(std::move(impl)));
}

// Writes the current state and opens it again, which gives a document that shares no objects with
// this one. The password is passed on because the written bytes may still be encrypted with it. A
// failure at either step gives null.
PdfDocumentRef PdfDocument::workingCopy() const {
    auto lock = impl_->lock();
    auto out = impl_->write(nullptr);
    if (!out) return nullptr;
    auto opened = openBytes(std::move(*out), impl_->password);
    return opened.document;
}

// Both flags are set while opening and stay fixed afterwards, which is why they are read without
// the lock.
bool PdfDocument::repaired() const { return impl_->repaired; }
bool PdfDocument::encrypted() const { return impl_->encrypted; }

int PdfDocument::pageCount() const {
    auto lock = impl_->lock();
    return static_cast<int>(impl_->pages().size());
}

std::optional<Rect> PdfDocument::box(int page, PageBox which) const {
    auto lock = impl_->lock();
    auto all = impl_->pages();
    if (page < 0 || page >= static_cast<int>(all.size())) return std::nullopt;
    try {
        QPDFPageObjectHelper helper(all[page]);
        QOH media = helper.getMediaBox();
        QOH crop = helper.getCropBox();
        QOH chosen;
        switch (which) {
        case PageBox::Media: chosen = media; break;
        case PageBox::Crop: chosen = crop; break;
        case PageBox::Bleed: chosen = helper.getBleedBox(); break;
        case PageBox::Trim: chosen = helper.getTrimBox(); break;
        case PageBox::Art: chosen = helper.getArtBox(); break;
        }
        // Candidates are tried in order: the box asked for, the crop box, the media box, then 612
        // by 792. A malformed box thus does not fail the call; an empty result means a page out of
        // range or a qpdf error.
        auto r = rectFrom(chosen);
        if (!r) r = rectFrom(crop);
        if (!r) r = rectFrom(media);
        if (!r) r = Rect{0, 0, 612, 792}; // what readers assume for a page without one
        return r;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

int PdfDocument::rotation(int page) const {
    auto lock = impl_->lock();
    auto all = impl_->pages();
    if (page < 0 || page >= static_cast<int>(all.size())) return 0;
    try {
        // getAttribute also looks at the parent nodes, so an inherited /Rotate is found even
        // before the pages are flattened.
        QOH rotate = QPDFPageObjectHelper(all[page]).getAttribute("/Rotate", false);
        if (!rotate.isNumber()) return 0;
        return normalizeRotation(static_cast<long long>(rotate.getNumericValue()));
    } catch (const std::exception&) {
        return 0;
    }
}

std::string PdfDocument::text(int page) const {
    auto lock = impl_->lock();
    auto* doc = impl_->popplerDocument();
    if (!doc || page < 0 || page >= doc->pages()) return {};
    std::unique_ptr<poppler::page> p(doc->create_page(page));
    if (!p) return {};
    std::string out = utf8(p->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout));
    // poppler ends a page's text with a form feed; it is not part of the page.
    while (!out.empty() && out.back() == '\f') out.pop_back();
    return out;
}

std::vector<TextBox> PdfDocument::textBoxes(int page) const {
    std::vector<TextBox> out;
    auto lock = impl_->lock();
    auto* doc = impl_->popplerDocument();
    if (!doc || page < 0 || page >= doc->pages()) return out;
    std::unique_ptr<poppler::page> p(doc->create_page(page));
    if (!p) return out;
    for (auto& box : p->text_list()) {
        TextBox tb;
        tb.text = utf8(box.text());
        auto b = box.bbox();
        tb.box = Rect{b.left(), b.top(), b.right(), b.bottom()};
        tb.spaceAfter = box.has_space_after();
        // poppler keeps one box per character of the word, while its text is
        // UTF-16: count code points, or a character beyond the BMP would
        // shift every box after it.
        size_t chars = 0;
        // UTF-8 continuation bytes have 10 as their top bits, so the bytes without that pattern
        // are counted: a character stored as C3 A9 adds 1.
        for (unsigned char c : tb.text) chars += (c & 0xC0) != 0x80;
        for (size_t i = 0; i < chars; ++i) {
            auto c = box.char_bbox(i);
            tb.chars.push_back(Rect{c.left(), c.top(), c.right(), c.bottom()});
        }
        out.push_back(std::move(tb));
    }
    return out;
}

std::vector<Rect> PdfDocument::search(int page, const std::string& query, bool caseSensitive) const {
    std::vector<Rect> out;
    if (query.empty()) return out;
    auto lock = impl_->lock();
    auto* doc = impl_->popplerDocument();
    if (!doc || page < 0 || page >= doc->pages()) return out;
    std::unique_ptr<poppler::page> p(doc->create_page(page));
    if (!p) return out;
    auto needle = poppler::ustring::from_utf8(query.c_str(), static_cast<int>(query.size()));
    auto cs = caseSensitive ? poppler::case_sensitive : poppler::case_insensitive;
    poppler::rectf r;
    auto direction = poppler::page::search_from_top;
    while (p->search(needle, r, direction, cs)) {
        Rect found{r.left(), r.top(), r.right(), r.bottom()};
        // Each hit goes back in as the starting point for the next search. A search that returns
        // the same rectangle twice in a row makes no headway and ends the loop; the size limit
        // below does the same for a longer cycle.
        if (!out.empty() && out.back() == found) break;
        out.push_back(found);
        direction = poppler::page::search_next_result;
        if (out.size() > 100000) break;
    }
    return out;
}

// Falls back to the plain number when poppler has no label or cannot load the document: page 0
// becomes "1".
std::string PdfDocument::pageLabel(int page) const {
    auto lock = impl_->lock();
    auto* doc = impl_->popplerDocument();
    if (doc && page >= 0 && page < doc->pages()) {
        std::unique_ptr<poppler::page> p(doc->create_page(page));
        if (p) {
            std::string label = utf8(p->label());
            if (!label.empty()) return label;
        }
    }
    return std::to_string(page + 1);
}

std::optional<image::Bitmap> PdfDocument::render(int page, const RenderOptions& options) const {
    auto lock = impl_->lock();
    if (!std::isfinite(options.scale) || options.scale <= 0 || options.extraRotation % 90 != 0) {
        return std::nullopt;
    }
    auto boxRect = box(page, options.box);
    if (!boxRect || boxRect->width() <= 0 || boxRect->height() <= 0) return std::nullopt;
    int turn = normalizeRotation(rotation(page) + options.extraRotation);
    // At 90 or 270 degrees width and height trade places: a 612 by 792 box at scale 2 gives 1224
    // by 1584 pixels upright and 1584 by 1224 sideways.
    bool sideways = (turn / 90) % 2 == 1;
    double w = std::max(1.0, std::round((sideways ? boxRect->height() : boxRect->width()) * options.scale));
    double h = std::max(1.0, std::round((sideways ? boxRect->width() : boxRect->height()) * options.scale));
    // The limits are tested as doubles, before the casts below, because converting a value too
    // large for int is undefined.
    if (!std::isfinite(w) || !std::isfinite(h) || w > 1e9 || h > 1e9 || w * h > double(options.maxPixels)) {
        return std::nullopt;
    }
    const int targetW = static_cast<int>(w);
    const int targetH = static_cast<int>(h);
    if (declaredImagePixels(impl_->pages()[page], double(options.maxImagePixels)) >
        double(options.maxImagePixels)) {
        return std::nullopt;
    }

    // Another box than the crop box is drawn from a one-page copy whose crop
    // box is that box, since poppler always draws the crop box.
    PdfDocumentRef boxed;
    const PdfDocument* source = this;
    int sourcePage = page;
    if (options.box != PageBox::Crop) {
        boxed = createEmpty();
        // insertPagesFrom flattens this document and raises its generation too, so poppler's view
        // of it is reloaded on the next use.
        if (!boxed->insertPagesFrom(*this, {page}, 0) ||
            !boxed->setBox(0, PageBox::Crop, *boxRect)) {
            return std::nullopt;
        }
        source = boxed.get();
        sourcePage = 0;
    }

    auto sourceLock = source->impl_->lock();
    auto* doc = source->impl_->popplerDocument();
    if (!doc || sourcePage >= doc->pages()) return std::nullopt;
    std::unique_ptr<poppler::page> p(doc->create_page(sourcePage));
    if (!p) return std::nullopt;
    poppler::page_renderer renderer;
    renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
    renderer.set_paper_color(0xffffffff);
    renderer.set_image_format(poppler::image::format_argb32);
    // poppler applies the page's own /Rotate itself, so just the extra turn is passed here;
    // passing `turn` instead would rotate the page twice.
    int extra = normalizeRotation(options.extraRotation) / 90;
    // PDF units are 1/72 inch, so scale 1 is 72 dpi and scale 2 is 144.
    double dpi = options.scale * 72.0;
    poppler::image img = renderer.render_page(p.get(), dpi, dpi, -1, -1, -1, -1,
                                              static_cast<poppler::rotation_enum>(extra));
    if (!img.is_valid() || img.width() <= 0 || img.height() <= 0) return std::nullopt;
    // poppler rounds the picture size its own way; we promise ours, so the
    // render is cut or padded (with paper white) by the odd pixel.
    image::Bitmap bitmap;
    bitmap.width = targetW;
    bitmap.height = targetH;
    bitmap.rgba.assign(static_cast<size_t>(targetW) * targetH * 4, 255);
    const char* data = img.const_data();
    const int rows = std::min(targetH, img.height());
    const int cols = std::min(targetW, img.width());
    for (int y = 0; y < rows; ++y) {
        // A row can take more than four bytes per pixel column in total, so source rows are found
        // by bytes_per_row, not by the width.
        const auto* row = reinterpret_cast<const uint8_t*>(data + static_cast<size_t>(y) * img.bytes_per_row());
        uint8_t* outRow = bitmap.rgba.data() + static_cast<size_t>(y) * bitmap.width * 4;
        for (int x = 0; x < cols; ++x) {
            // argb32 is a native-endian 32-bit word: B, G, R, A in memory here.
            uint32_t word;
            // The word 0xFF336699 gives 33, 66, 99 as red, green and blue; memcpy reads it without
            // assuming aligned data.
            std::memcpy(&word, row + x * 4, 4);
            outRow[x * 4 + 0] = static_cast<uint8_t>(word >> 16);
            outRow[x * 4 + 1] = static_cast<uint8_t>(word >> 8);
            outRow[x * 4 + 2] = static_cast<uint8_t>(word);
            outRow[x * 4 + 3] = 255; // drawn on opaque paper
        }
    }
    return bitmap;
}

std::vector<Link> PdfDocument::links(int page) const {
    auto lock = impl_->lock();
    std::vector<Link> out;
    try {
        auto index = impl_->pageIndexByObject();
        for (auto& annot : impl_->linkAnnotations(page)) {
            Link link;
            // A link with a broken /Rect stays in the list with a default rectangle; dropping it
            // would shift the indexes that removeLink() and setLinkTarget() expect.
            if (auto r = rectFrom(annot.getKey("/Rect"))) link.rect = *r;
            link.target = impl_->readTarget(annot, index);
            out.push_back(std::move(link));
        }
    } catch (const std::exception&) {
    }
    return out;
}

std::vector<OutlineItem> PdfDocument::outline() const {
    auto lock = impl_->lock();
    std::vector<OutlineItem> out;
    try {
        QOH root = impl_->outlineRoot();
        if (!root.isDictionary()) return out;
        auto index = impl_->pageIndexByObject();
        std::set<QPDFObjGen> seen;
        for (auto& kid : impl_->children(root, seen)) out.push_back(impl_->readOutline(kid, index, seen));
    } catch (const std::exception&) {
    }
    return out;
}

bool PdfDocument::setRotation(int page, int degrees) {
    auto lock = impl_->lock();
    auto all = impl_->pages();
    if (page < 0 || page >= static_cast<int>(all.size())) return false;
    try {
        // Set on the page itself, where it overrides an inherited /Rotate, so no flattening is
        // needed.
        all[page].replaceKey("/Rotate", QOH::newInteger(normalizeRotation(degrees)));
        impl_->touched();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool PdfDocument::setBox(int page, PageBox which, const Rect& rect) {
    auto lock = impl_->lock();
    auto all = impl_->pages();
    if (page < 0 || page >= static_cast<int>(all.size())) return false;
    try {
        impl_->flatten();
        all = impl_->pages();
        all[page].replaceKey(boxKey(which), rectArray(rect));
        impl_->touched();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool PdfDocument::removePage(int page) {
    auto lock = impl_->lock();
    auto all = impl_->pages();
    if (page < 0 || page >= static_cast<int>(all.size())) return false;
    try {
        impl_->flatten();
        // The page object leaves the tree, while destinations that point to it remain; readDest()
        // then reports them as a page reference without an index.
        impl_->qpdf->removePage(impl_->pages()[page]);
        impl_->touched();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool PdfDocument::exchangePages(int a, int b) {
    auto lock = impl_->lock();
    int n = pageCount();
    if (a < 0 || b < 0 || a >= n || b >= n) return false;
    if (a == b) return true;
    // With a below b, filling the lower place first makes b's index right again for the second
    // insertion. For [A B C D E], a = 1 and b = 3: removal leaves [A C E], D goes in at 1, B at 3,
    // and the result is [A D C B E].
    if (a > b) std::swap(a, b);
    try {
        impl_->flatten();
        auto all = impl_->pages();
        QOH pa = all[a], pb = all[b];
        impl_->qpdf->removePage(pb);
        impl_->qpdf->removePage(pa);
        impl_->insertAt(pb, a);
        impl_->insertAt(pa, b);
        impl_->touched();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool PdfDocument::insertPageCopy(int from, int at) {
    auto lock = impl_->lock();
    int n = pageCount();
    if (from < 0 || from >= n || at < 0 || at > n) return false;
    try {
        impl_->flatten();
        QOH original = impl_->pages()[from];
        QOH copy = impl_->qpdf->makeIndirectObject(original.shallowCopy());
        // Annotations are copied one by one, since the shallow page copy would share them and
        // setLinkTarget() on one page would change the other as well. /P is turned to the new
        // page, and items that are not dictionaries are dropped.
        QOH annots = original.getKey("/Annots");
        if (annots.isArray()) {
            QOH fresh = QOH::newArray();
            for (auto& a : annots.aitems()) {
                if (!a.isDictionary()) continue;
                QOH c = impl_->qpdf->makeIndirectObject(a.shallowCopy());
                if (c.hasKey("/P")) c.replaceKey("/P", copy);
                fresh.appendItem(c);
            }
            copy.replaceKey("/Annots", fresh);
        }
        impl_->insertAt(copy, at);
        impl_->touched();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

Result PdfDocument::insertPagesFrom(const PdfDocument& other, const std::vector<int>& pages, int at) {
    // qpdf copies foreign objects between two different documents, so inserting a document's own
    // pages goes through a serialized copy, which the recursive call then treats as foreign.
    if (&other == this) {
        auto copy = workingCopy();
        if (!copy) return Result::failure("The document could not be copied.");
        return insertPagesFrom(*copy, pages, at);
    }
    // scoped_lock takes both mutexes with deadlock avoidance, so two threads copying in opposite
    // directions do not end up waiting for each other.
    std::scoped_lock both(impl_->mutex, other.impl_->mutex);
    int theirs = other.pageCount();
    int n = pageCount();
    if (at < 0 || at > n) return Result::failure("The insertion point is outside the document.");
    for (int p : pages) {
        if (p < 0 || p >= theirs) return Result::failure("A page to copy is outside the other document.");
    }
    try {
        impl_->flatten();
        other.impl_->flatten();
        auto source = other.impl_->pages();
        // Copy every page first, so a failure leaves this document as it was.
        std::vector<QOH> copies;
        for (int p : pages) {
            QOH copy = impl_->qpdf->copyForeignObject(source[p]);
            // insertAt gives the page its place in this tree; a /Parent from the other document no
            // longer applies.
            copy.removeKey("/Parent");
            copies.push_back(copy);
        }
        // Each insertion moves the place on by one: three pages inserted at 4 land at 4, 5 and 6,
        // in the order given.
        for (size_t i = 0; i < copies.size(); ++i) impl_->insertAt(copies[i], at + static_cast<int>(i));
        impl_->touched();
        // Flattening may have rewritten the other document's page dictionaries, so its poppler
        // view is renewed as well.
        other.impl_->touched();
        return Result::success();
    } catch (const std::exception& e) {
        return Result::failure(e.what());
    }
}

bool PdfDocument::insertBlankPage(int at, const Rect& mediaBox) {
    auto lock = impl_->lock();
    int n = pageCount();
    if (at < 0 || at > n) return false;
    try {
        impl_->flatten();
        QOH page = QOH::newDictionary();
        page.replaceKey("/Type", QOH::newName("/Page"));
        page.replaceKey("/MediaBox", rectArray(mediaBox));
        page.replaceKey("/Resources", QOH::newDictionary());
        impl_->insertAt(impl_->qpdf->makeIndirectObject(page), at);
        impl_->touched();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

Result PdfDocument::insertImagePage(int at, const PageImage& picture, double width, double height) {
    auto lock = impl_->lock();
    int n = pageCount();
    if (at < 0 || at > n) return Result::failure("The insertion point is outside the document.");
    // The negated comparisons also catch NaN, for which `width > 0` is false.
    if (!(width > 0) || !(height > 0) || !std::isfinite(width) || !std::isfinite(height)) {
        return Result::failure("The page size is not valid.");
    }
    try {
        impl_->flatten();
        QPDF& q = *impl_->qpdf;
        QOH dict = QOH::newDictionary();
        dict.replaceKey("/Type", QOH::newName("/XObject"));
        dict.replaceKey("/Subtype", QOH::newName("/Image"));
        dict.replaceKey("/BitsPerComponent", QOH::newInteger(8));
        QOH xobject;
        if (!picture.jpeg.empty()) {
            auto info = image::probe(picture.jpeg);
            if (!info || info->format != image::Format::Jpeg) return Result::failure("The picture is not a JPEG.");
            xobject = q.newStream(picture.jpeg);
            dict.replaceKey("/Width", QOH::newInteger(info->width));
            dict.replaceKey("/Height", QOH::newInteger(info->height));
            const char* space = info->components == 1   ? "/DeviceGray"
                                : info->components == 4 ? "/DeviceCMYK"
                                                        : "/DeviceRGB";
            dict.replaceKey("/ColorSpace", QOH::newName(space));
            if (info->components == 4) {
                // Adobe writes CMYK JPEGs inverted; readers expect this decode.
                dict.replaceKey("/Decode", QOH::parse("[1 0 1 0 1 0 1 0]"));
            }
            // The dictionary goes in before the data: replaceStreamData writes /Filter and /Length
            // into it, and a later replaceDict would wipe them out.
            xobject.replaceDict(dict);
            xobject.replaceStreamData(picture.jpeg, QOH::newName("/DCTDecode"), QOH::newNull());
        } else {
            const auto& bm = picture.bitmap;
            if (bm.empty() || bm.rgba.size() < size_t(bm.width) * bm.height * 4) {
                return Result::failure("The picture is empty.");
            }
            std::string rgb, alpha;
            rgb.reserve(size_t(bm.width) * bm.height * 3);
            bool translucent = false;
            // Splits four-byte pixels into colour and alpha planes, as PDF holds transparency in a
            // separate mask image: a 2 by 1 bitmap of 8 bytes gives 6 bytes of RGB and 2 of alpha.
            for (size_t i = 0; i < size_t(bm.width) * bm.height; ++i) {
                rgb.append(reinterpret_cast<const char*>(&bm.rgba[i * 4]), 3);
                alpha.push_back(static_cast<char>(bm.rgba[i * 4 + 3]));
                translucent = translucent || bm.rgba[i * 4 + 3] != 255;
            }
            dict.replaceKey("/Width", QOH::newInteger(bm.width));
            dict.replaceKey("/Height", QOH::newInteger(bm.height));
            dict.replaceKey("/ColorSpace", QOH::newName("/DeviceRGB"));
            if (translucent) {
                QOH mask = q.newStream(alpha);
                QOH maskDict = QOH::newDictionary();
                maskDict.replaceKey("/Type", QOH::newName("/XObject"));
                maskDict.replaceKey("/Subtype", QOH::newName("/Image"));
                maskDict.replaceKey("/Width", QOH::newInteger(bm.width));
                maskDict.replaceKey("/Height", QOH::newInteger(bm.height));
                maskDict.replaceKey("/ColorSpace", QOH::newName("/DeviceGray"));
                maskDict.replaceKey("/BitsPerComponent", QOH::newInteger(8));
                mask.replaceDict(maskDict);
                mask.replaceStreamData(alpha, QOH::newNull(), QOH::newNull());
                dict.replaceKey("/SMask", mask);
            }
            xobject = q.newStream(rgb);
            xobject.replaceDict(dict);
            xobject.replaceStreamData(rgb, QOH::newNull(), QOH::newNull());
        }
        // PDF numbers allow neither exponents nor a decimal comma, so qpdf does the formatting.
        auto fmtNum = [](double v) { return QOH::newReal(v, 4).unparse(); };
        // The picture's unit square onto the page, turned as recorded.
        const double W = width, H = height;
        std::array<double, 6> m{W, 0, 0, H, 0, 0};
        // The cases are the EXIF orientation values. Case 6 is a quarter turn clockwise: its
        // matrix sends (x, y) to (W*y, H - H*x), so the picture's top-left corner (0, 1) lands at
        // (W, H), the page's top right. `width` and `height` are the size of the finished page,
        // with the turn already taken into account.
        switch (picture.orientation) {
        case 2: m = {-W, 0, 0, H, W, 0}; break;
        case 3: m = {-W, 0, 0, -H, W, H}; break;
        case 4: m = {W, 0, 0, -H, 0, H}; break;
        case 5: m = {0, -H, -W, 0, W, H}; break;
        case 6: m = {0, -H, W, 0, 0, H}; break;
        case 7: m = {0, H, W, 0, 0, 0}; break;
        case 8: m = {0, H, -W, 0, W, 0}; break;
        default: break;
        }
        std::string content = "q";
        for (double v : m) content += " " + fmtNum(v);
        content += " cm /Im0 Do Q\n";
        QOH page = QOH::newDictionary();
        page.replaceKey("/Type", QOH::newName("/Page"));
        page.replaceKey("/MediaBox", rectArray(Rect{0, 0, width, height}));
        QOH resources = QOH::newDictionary();
        QOH xobjects = QOH::newDictionary();
        xobjects.replaceKey("/Im0", xobject);
        resources.replaceKey("/XObject", xobjects);
        page.replaceKey("/Resources", resources);
        page.replaceKey("/Contents", q.newStream(content));
        impl_->insertAt(q.makeIndirectObject(page), at);
        impl_->touched();
        return Result::success();
    } catch (const std::exception& e) {
        return Result::failure(e.what());
    }
}

bool PdfDocument::removeLink(int page, int index) {
    auto lock = impl_->lock();
    auto links = impl_->linkAnnotations(page);
    if (index < 0 || index >= static_cast<int>(links.size())) return false;
    try {
        QOH pageObject = impl_->pages()[page];
        QOH annots = pageObject.getKey("/Annots");
        QOH kept = QOH::newArray();
        for (auto& a : annots.aitems()) {
            // Indirect annotations are compared by object number, and direct ones, which have
            // none, by identity. The array is rebuilt from what is kept, which leaves the other
            // entries in order.
            if (!(a.isIndirect() && links[index].isIndirect()
                      ? a.getObjGen() == links[index].getObjGen()
                      : a.isSameObjectAs(links[index]))) {
                kept.appendItem(a);
            }
        }
        pageObject.replaceKey("/Annots", kept);
        impl_->touched();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool PdfDocument::setLinkTarget(int page, int index, const Destination& destination) {
    auto lock = impl_->lock();
    auto links = impl_->linkAnnotations(page);
    if (index < 0 || index >= static_cast<int>(links.size())) return false;
    try {
        QOH dest = impl_->destArray(destination);
        if (!dest.isInitialized()) return false;
        QOH annot = links[index];
        QOH action = annot.getKey("/A");
        if (action.isDictionary() && action.getKey("/S").isNameAndEquals("/GoTo")) {
            // A new dictionary replaces the action instead of changing it in place, because an
            // indirect action may be shared by other links.
            QOH fresh = QOH::newDictionary();
            fresh.replaceKey("/S", QOH::newName("/GoTo"));
            fresh.replaceKey("/D", dest);
            annot.replaceKey("/A", fresh);
        } else {
            // PDF allows /Dest or /A on a link but not both, so the old action has to go.
            annot.removeKey("/A");
            annot.replaceKey("/Dest", dest);
        }
        impl_->touched();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool PdfDocument::removeOutlineItem(const OutlinePath& path) {
    auto lock = impl_->lock();
    try {
        QOH item = impl_->outlineAt(path);
        if (!item.isInitialized()) return false;
        // With a path of one index the parent is the outline root, which outlineAt() does not
        // return for an empty path.
        QOH parent = path.size() == 1 ? impl_->outlineRoot() : impl_->outlineAt({path.begin(), path.end() - 1});
        QOH prev = item.getKey("/Prev");
        QOH next = item.getKey("/Next");
        // Unlinking touches two sides: /Next of the entry before or the parent's /First, and /Prev
        // of the entry after or the parent's /Last. Removing the middle of A, B, C joins A and C;
        // removing a sole child clears both parent keys.
        if (prev.isDictionary()) {
            if (next.isDictionary()) prev.replaceKey("/Next", next);
            else prev.removeKey("/Next");
        } else if (next.isDictionary()) {
            parent.replaceKey("/First", next);
        } else {
            parent.removeKey("/First");
        }
        if (next.isDictionary()) {
            if (prev.isDictionary()) next.replaceKey("/Prev", prev);
            else next.removeKey("/Prev");
        } else if (prev.isDictionary()) {
            parent.replaceKey("/Last", prev);
        } else {
            parent.removeKey("/Last");
        }
        // This comes after the chain is joined again, since the recount walks it through /First
        // and /Next.
        impl_->recountOutline();
        impl_->touched();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool PdfDocument::clearOutlineTarget(const OutlinePath& path) {
    auto lock = impl_->lock();
    try {
        QOH item = impl_->outlineAt(path);
        if (!item.isInitialized()) return false;
        // Both keys go, because readTarget() would fall back to /A once /Dest is gone.
        item.removeKey("/Dest");
        item.removeKey("/A");
        impl_->touched();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool PdfDocument::appendOutlineItem(const OutlineItem& item) {
    auto lock = impl_->lock();
    try {
        QOH root = impl_->outlineRoot();
        if (!root.isDictionary()) {
            root = impl_->qpdf->makeIndirectObject(QOH::newDictionary());
            root.replaceKey("/Type", QOH::newName("/Outlines"));
            impl_->qpdf->getRoot().replaceKey("/Outlines", root);
        }
        // The entry is built completely before it is linked, so a destination outside the document
        // leaves the existing entries untouched.
        QOH node = impl_->buildOutline(item, root);
        if (!node.isInitialized()) return false;
        Impl::linkLast(root, node, QOH());
        impl_->recountOutline();
        impl_->touched();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::optional<std::string> PdfDocument::bytes(std::string* reason) const {
    auto lock = impl_->lock();
    return impl_->write(reason);
}

Result PdfDocument::writeTo(int fd) const {
    std::string reason;
    {
        // The lock is held for the whole output, as writeQpdfToFd works on the qpdf object itself;
        // write() can release it sooner because it saves from a finished string.
        auto lock = impl_->lock();
        reason = writeQpdfToFd(*impl_->qpdf, fd);
    }
    if (!reason.empty()) return Result::failure("The document could not be written (" + reason + ").");
    return Result::success();
}

Result PdfDocument::write(const std::string& path, WriteMode mode) const {
    auto lock = impl_->lock();
    std::string reason;
    auto out = impl_->write(&reason);
    lock.unlock(); // the file write needs no document state
    if (!out) return Result::failure("The document could not be written (" + reason + ").");
    auto written =
        mode == WriteMode::Replace ? FileIO::writeAtomic(path, *out) : FileIO::writeNew(path, *out);
    return written.ok ? Result::success() : Result::failure(written.error);
}

} // namespace platform::pdf
