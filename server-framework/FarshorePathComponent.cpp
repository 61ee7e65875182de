#include "server-framework/FarshorePathComponent.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace farshore {
namespace {

// Canonical composition (NFC) in UTF-8; UTF-8 byte order is Unicode scalar order.
std::string composed(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return text;
    icu::UnicodeString source = icu::UnicodeString::fromUTF8(text);
    if (nfc->isNormalized(source, status) && U_SUCCESS(status)) return text;
    status = U_ZERO_ERROR;
    icu::UnicodeString result = nfc->normalize(source, status);
    if (U_FAILURE(status)) return text;
    std::string out;
    result.toUTF8String(out);
    return out;
}

}  // namespace

FarshorePathComponent::FarshorePathComponent(std::string name, std::shared_ptr<FarshoreDirectory> parent,
                                             FarshoreFileType type)
    : type_(type), name_(std::move(name)), normalizedName_(composed(name_)), parent_(std::move(parent)) {}

std::shared_ptr<FarshorePathComponent> FarshorePathComponent::make(std::string name,
                                                                   std::shared_ptr<FarshoreDirectory> parent,
                                                                   FarshoreFileType type) {
    return std::shared_ptr<FarshorePathComponent>(new FarshorePathComponent(std::move(name), std::move(parent), type));
}

std::string FarshorePathComponent::path() const {
    if (!parent_) return name_;
    std::string base = parent_->path();
    if (base.empty()) return name_;
    if (base.back() == '/') return base + name_;
    return base + "/" + name_;
}

void FarshorePathComponent::setFlags(Flag flags) {
    if (flags == flags_) return;
    flags_ = flags;
    flagsDidChange();
}

int64_t FarshorePathComponent::depth() const { return parent_ ? parent_->depth() + 1 : 0; }

bool FarshorePathComponent::isDirectory() const {
    if (type_ == FarshoreFileType::directory) return true;
    if (auto link = dynamic_cast<const FarshoreSymbolicLink*>(this))
        return link->target() && dynamic_cast<const FarshoreDirectory*>(link->target().get()) != nullptr;
    return false;
}

const std::optional<PathComponentList>& FarshorePathComponent::contents() const {
    static const std::optional<PathComponentList> none;
    const FarshoreDirectory* directory = dynamic_cast<const FarshoreDirectory*>(this);
    if (!directory)
        if (auto link = dynamic_cast<const FarshoreSymbolicLink*>(this))
            directory = dynamic_cast<const FarshoreDirectory*>(link->target().get());
    if (!directory || !directory->directoryContents()) return none;
    if (flags().contains(Flag::showHidden)) return directory->directoryContents();
    return directory->shownContents();
}

const std::optional<PathComponentList>& FarshoreDirectory::shownContents() const {
    const auto& all = directoryContents();
    if (!all) {
        static const std::optional<PathComponentList> none;
        return none;
    }
    if (!shown_) {
        // Hidden names (beginning with ".") are kept by the listing and shown only when asked for.
        PathComponentList shown;
        shown.reserve(all->size());
        for (const auto& child : *all)
            if (child->name().empty() || child->name()[0] != '.') shown.push_back(child);
        shown_.emplace(std::move(shown));
    }
    return *shown_;
}

void FarshorePathComponent::releaseTree() {
    // Iterative, so a deep tree cannot exhaust the stack.
    std::vector<PathComponentPtr> pending;
    auto visit = [&pending](FarshorePathComponent* node) {
        if (auto directory = dynamic_cast<FarshoreDirectory*>(node)) {
            if (directory->directoryContents()) {
                for (const auto& child : *directory->directoryContents()) pending.push_back(child);
                directory->setContents(std::nullopt);
            }
        } else if (auto link = dynamic_cast<FarshoreSymbolicLink*>(node)) {
            if (link->target()) pending.push_back(link->target());
        }
    };
    visit(this);
    while (!pending.empty()) {
        PathComponentPtr node = std::move(pending.back());
        pending.pop_back();
        visit(node.get());
    }
}

bool operator<(const FarshorePathComponent& a, const FarshorePathComponent& b) {
    return a.normalizedName_ < b.normalizedName_;
}

bool operator==(const FarshorePathComponent& a, const FarshorePathComponent& b) {
    return a.normalizedName_ == b.normalizedName_;
}

void sortByName(PathComponentList& list) {
    std::stable_sort(list.begin(), list.end(), [](const PathComponentPtr& a, const PathComponentPtr& b) { return *a < *b; });
}

std::shared_ptr<FarshoreFile> FarshoreFile::make(std::string name, std::shared_ptr<FarshoreDirectory> parent,
                                                 int64_t size) {
    return std::shared_ptr<FarshoreFile>(new FarshoreFile(std::move(name), std::move(parent), size));
}

std::string FarshoreFile::description() const { return name() + " " + std::to_string(size_); }

std::shared_ptr<FarshoreDirectory> FarshoreDirectory::make(std::string name, std::shared_ptr<FarshoreDirectory> parent) {
    return std::shared_ptr<FarshoreDirectory>(new FarshoreDirectory(std::move(name), std::move(parent)));
}

void FarshoreDirectory::flagsDidChange() {
    if (!contents_ || contents_->empty()) return;
    PathComponentList& list = *contents_;
    shown_.reset();  // the order changes
    if (!flags().contains(Flag::foldersOnTop)) {
        sortByName(list);
        return;
    }
    // Folders first, then everything else, each group by name. An entry that is not a folder stays in the listing
    // even when a folder bears an equivalent name (a composed and a decomposed "é" are two entries on most servers).
    PathComponentList folders, rest;
    rest.reserve(list.size());
    for (const auto& node : list)
        (dynamic_cast<FarshoreDirectory*>(node.get()) ? folders : rest).push_back(node);
    sortByName(folders);
    sortByName(rest);
    folders.insert(folders.end(), rest.begin(), rest.end());
    list = std::move(folders);
}

std::shared_ptr<FarshoreSymbolicLink> FarshoreSymbolicLink::make(std::string name,
                                                                 std::shared_ptr<FarshoreDirectory> parent) {
    return std::shared_ptr<FarshoreSymbolicLink>(new FarshoreSymbolicLink(std::move(name), std::move(parent)));
}

}  // namespace farshore
