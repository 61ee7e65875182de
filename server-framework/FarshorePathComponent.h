#pragma once
// The remote file tree: directories, files and symbolic links under the base class FarshorePathComponent. A client
// fills a directory's `contents` when it lists it; the tree itself never talks to a server.
//
// Ownership: nodes are shared. A directory keeps its contents alive, every node keeps its parent alive and a link keeps
// its target alive, so a node a caller holds keeps its ancestors (and its path) valid after the root is dropped.
// Because a directory and its children hold each other, the owner of a tree calls `releaseTree()` on the root when it
// is done with it: that empties every listed directory below, so whatever no caller still holds goes away.
//
// Nodes carry no lock: a client builds children on its work queue before it calls its completion; afterwards one
// thread at a time changes a node.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace farshore {

enum class FarshoreFileType { file, directory, symbolicLink };

class FarshoreDirectory;

class FarshorePathComponent : public std::enable_shared_from_this<FarshorePathComponent> {
public:
    // An option set over a signed 64-bit raw value; any raw value is kept, bits outside the members included.
    struct Flag {
        int64_t rawValue = 0;
        static const Flag sorted;
        static const Flag showHidden;
        static const Flag foldersOnTop;

        constexpr Flag() = default;
        constexpr explicit Flag(int64_t raw) : rawValue(raw) {}
        constexpr Flag(std::initializer_list<Flag> members) {
            for (Flag m : members) rawValue |= m.rawValue;
        }
        constexpr bool contains(Flag other) const { return (rawValue & other.rawValue) == other.rawValue; }
        constexpr bool isEmpty() const { return rawValue == 0; }
        constexpr bool isSubset(Flag other) const { return (rawValue & ~other.rawValue) == 0; }
        constexpr bool isSuperset(Flag other) const { return other.isSubset(*this); }
        constexpr Flag unionWith(Flag other) const { return Flag(rawValue | other.rawValue); }
        constexpr Flag intersection(Flag other) const { return Flag(rawValue & other.rawValue); }
        constexpr Flag symmetricDifference(Flag other) const { return Flag(rawValue ^ other.rawValue); }
        constexpr void insert(Flag other) { rawValue |= other.rawValue; }
        constexpr void remove(Flag other) { rawValue &= ~other.rawValue; }
        constexpr void update(Flag other) { rawValue |= other.rawValue; }
        constexpr bool operator==(const Flag&) const = default;
    };

    static std::shared_ptr<FarshorePathComponent> make(std::string name, std::shared_ptr<FarshoreDirectory> parent,
                                                       FarshoreFileType type);
    virtual ~FarshorePathComponent() = default;
    FarshorePathComponent(const FarshorePathComponent&) = delete;
    FarshorePathComponent& operator=(const FarshorePathComponent&) = delete;

    FarshoreFileType type() const { return type_; }
    const std::string& name() const { return name_; }
    const std::shared_ptr<FarshoreDirectory>& parent() const { return parent_; }

    virtual std::string path() const;
    virtual Flag flags() const { return flags_; }
    // Stores the value; a change of value calls flagsDidChange().
    virtual void setFlags(Flag flags);
    template <typename F>
    void modifyFlags(F&& change) {
        Flag value = flags();
        change(value);
        setFlags(value);
    }
    virtual int64_t depth() const;
    virtual std::string description() const { return name_; }
    virtual void flagsDidChange() {}

    // A directory, or a link whose target is a directory.
    bool isDirectory() const;
    // A directory's contents, or those of a link's target directory (one level of link); none otherwise. Names
    // beginning with "." are left out unless this node's flags include showHidden. Not a copy: the list lives in
    // the directory (the shown names kept beside the whole listing) until its contents or order change.
    const std::optional<std::vector<std::shared_ptr<FarshorePathComponent>>>& contents() const;

    // Empties every listed directory below this node (and below link targets) so that the tree can be released.
    void releaseTree();

    // Name order: Unicode scalar values after canonical composition (NFC), no locale, no case folding.
    friend bool operator<(const FarshorePathComponent& a, const FarshorePathComponent& b);
    // Equal names (canonically equivalent); nothing else takes part.
    friend bool operator==(const FarshorePathComponent& a, const FarshorePathComponent& b);

protected:
    FarshorePathComponent(std::string name, std::shared_ptr<FarshoreDirectory> parent, FarshoreFileType type);

private:
    FarshoreFileType type_;
    std::string name_;
    std::string normalizedName_;
    std::shared_ptr<FarshoreDirectory> parent_;
    Flag flags_;
    friend class FarshoreDirectory;
};

using PathComponentPtr = std::shared_ptr<FarshorePathComponent>;
using PathComponentList = std::vector<PathComponentPtr>;

inline const FarshorePathComponent::Flag FarshorePathComponent::Flag::sorted = FarshorePathComponent::Flag(1);
inline const FarshorePathComponent::Flag FarshorePathComponent::Flag::showHidden = FarshorePathComponent::Flag(2);
inline const FarshorePathComponent::Flag FarshorePathComponent::Flag::foldersOnTop = FarshorePathComponent::Flag(4);

class FarshoreFile : public FarshorePathComponent {
public:
    static std::shared_ptr<FarshoreFile> make(std::string name, std::shared_ptr<FarshoreDirectory> parent, int64_t size);
    virtual int64_t size() const { return size_; }
    virtual void setSize(int64_t size) { size_ = size; }
    std::string description() const override;

protected:
    FarshoreFile(std::string name, std::shared_ptr<FarshoreDirectory> parent, int64_t size)
        : FarshorePathComponent(std::move(name), std::move(parent), FarshoreFileType::file), size_(size) {}

private:
    int64_t size_;
};

class FarshoreDirectory : public FarshorePathComponent {
public:
    static std::shared_ptr<FarshoreDirectory> make(std::string name, std::shared_ptr<FarshoreDirectory> parent);
    // None: not listed yet; an empty list: listed and empty.
    virtual const std::optional<PathComponentList>& directoryContents() const { return contents_; }
    virtual void setContents(const std::optional<PathComponentList>& contents) {
        contents_ = contents;
        shown_.reset();
    }
    void flagsDidChange() override;
    // The listing without the names beginning with ".", made once per listing and order.
    const std::optional<PathComponentList>& shownContents() const;

protected:
    FarshoreDirectory(std::string name, std::shared_ptr<FarshoreDirectory> parent)
        : FarshorePathComponent(std::move(name), std::move(parent), FarshoreFileType::directory) {}

private:
    std::optional<PathComponentList> contents_;
    mutable std::optional<std::optional<PathComponentList>> shown_;
};

class FarshoreSymbolicLink : public FarshorePathComponent {
public:
    static std::shared_ptr<FarshoreSymbolicLink> make(std::string name, std::shared_ptr<FarshoreDirectory> parent);
    // What the link points to (a node without parent), or none when it is not resolved.
    virtual const PathComponentPtr& target() const { return target_; }
    virtual void setTarget(PathComponentPtr target) { target_ = std::move(target); }

protected:
    FarshoreSymbolicLink(std::string name, std::shared_ptr<FarshoreDirectory> parent)
        : FarshorePathComponent(std::move(name), std::move(parent), FarshoreFileType::symbolicLink) {}

private:
    PathComponentPtr target_;
};

// Stable sort of nodes by name order.
void sortByName(PathComponentList& list);

}  // namespace farshore
