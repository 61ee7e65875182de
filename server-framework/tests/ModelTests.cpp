// The server model, its coded form and keychain password, the remote file tree and the coded file record.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <set>

#include "platform/foundation/KeyedCoding.h"
#include "server-framework/FarshoreClient.h"
#include "server-framework/FarshoreInfo.h"
#include "server-framework/FarshorePathComponent.h"
#include "server-framework/tests/ClientTestSupport.h"

using namespace farshore;
using platform::PlistDictionary;
using platform::PlistValue;
using platform::PropertyListDecoder;
using platform::PropertyListEncoder;

namespace {

// The dictionary is returned by value, so it outlives the temporary that the encoder hands back. A
// record that did not code as a dictionary would break the unchecked dereference.
PlistDictionary coded(const FarshoreInfo& info) { return *PropertyListEncoder::encodeToValue(info).asDictionary(); }

// The keys come out in the dictionary's iteration order, and the expected lists in the tests are
// written alphabetically to match it.
std::vector<std::string> keys(const PlistDictionary& d) {
    std::vector<std::string> out;
    for (const auto& [k, v] : d) out.push_back(k);
    return out;
}

FarshoreInfo decoded(PlistDictionary d) { return PropertyListDecoder::decodeFromValue<FarshoreInfo>(PlistValue(d)); }

// A record with no optional field that still reads without error. Tests start from it and make one
// change, so the outcome can be put down to that change.
PlistDictionary minimal() {
    return PlistDictionary{{"identifier", "ID"}, {"type", "SMB"}, {"host", "h"}, {"username", "u"}};
}

}  // namespace

TEST(FarshoreTypeTest, RawTextsAreExact) {
    EXPECT_EQ(allFarshoreTypes(),
              (std::vector<FarshoreType>{FarshoreType::ftp, FarshoreType::sftp, FarshoreType::smb, FarshoreType::webdav}));
    // Each text must lead back to its type, because the text is what a saved record stores.
    for (FarshoreType type : allFarshoreTypes()) EXPECT_EQ(farshoreTypeFromRawValue(rawValue(type)), type);
    EXPECT_EQ(rawValue(FarshoreType::webdav), "WebDAV");
    // Matching is exact: neither letter case nor a trailing space is forgiven. A loosened match
    // would accept records that the reading test expects to be refused.
    EXPECT_EQ(farshoreTypeFromRawValue("webdav"), std::nullopt);
    EXPECT_EQ(farshoreTypeFromRawValue("ftp"), std::nullopt);
    EXPECT_EQ(farshoreTypeFromRawValue("FTP "), std::nullopt);
    EXPECT_EQ(farshoreTypeFromRawValue(""), std::nullopt);
}

TEST(FarshoreInfoTest, NewRecordsHaveFreshUpperCaseIdentifiers) {
    FarshoreInfo a(FarshoreType::sftp), b(FarshoreType::sftp);
    // This is the form of a random UUID: the third group starts with the version digit 4 and the
    // fourth with one of 8, 9, A or B. Lower-case digits fail the match.
    std::regex uuid("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    EXPECT_TRUE(std::regex_match(a.identifier, uuid)) << a.identifier;
    EXPECT_NE(a.identifier, b.identifier);
    EXPECT_EQ(a.type, FarshoreType::sftp);
    EXPECT_TRUE(a.host.empty());
    // One condition covers four optionals: it is true as soon as any of them is set, so false
    // means all are absent.
    EXPECT_FALSE(a.title || a.baseDir || a.port || a.keyFile);
}

TEST(FarshoreInfoTest, CodesOnlyThePresentFieldsAndReadsThemBack) {
    FarshoreInfo info(FarshoreType::smb);
    info.host = "nas";
    info.username = "me";
    // Absent optionals leave no key at all, rather than a key with an empty value.
    EXPECT_EQ(keys(coded(info)), (std::vector<std::string>{"host", "identifier", "type", "username"}));
    EXPECT_EQ(*coded(info)["type"].asString(), "SMB");
    EXPECT_EQ(decoded(coded(info)), info);

    // Empty and absent are different states, and coding must keep them apart: equality treats them
    // as different, so a record that lost the empty title would not equal itself after reading.
    info.title = "";
    info.baseDir = "";
    info.port = 4445;
    // The space in the file name makes the URL contain an escape, which has to survive writing and
    // reading unchanged.
    info.keyFile = platform::URL::fileURL("/home/me/.ssh/id ed25519");
    auto back = decoded(coded(info));
    EXPECT_EQ(back, info);
    EXPECT_EQ(back.title, "");  // an empty text stays present
    EXPECT_EQ(back.baseDir, "");
    EXPECT_EQ(back.port, 4445);

    // Through the binary property-list bytes as well, with unknown keys ignored.
    PlistDictionary withExtra = coded(info);
    withExtra["color"] = "blue";
    auto bytes = PropertyListEncoder().encode(PlistValue(withExtra));
    EXPECT_EQ(PropertyListDecoder().decode<FarshoreInfo>(bytes), info);

    auto dav = minimal();
    dav["type"] = "WebDAV";
    EXPECT_EQ(decoded(dav).type, FarshoreType::webdav);
}

// Three kinds of failure are told apart: a key that is not there, a value of another plist type,
// and a value of the right type whose text makes no sense, such as "smb" for the type.
TEST(FarshoreInfoTest, ReadingFailsOnMissingOrWrongFields) {
    using Kind = platform::DecodingError::Kind;
    struct Bad {
        const char* label;
        std::function<void(PlistDictionary&)> change;
        Kind kind;
    };
    for (const Bad& bad : std::vector<Bad>{
             {"no username", [](PlistDictionary& d) { d.erase("username"); }, Kind::keyNotFound},
             {"no identifier", [](PlistDictionary& d) { d.erase("identifier"); }, Kind::keyNotFound},
             {"no host", [](PlistDictionary& d) { d.erase("host"); }, Kind::keyNotFound},
             {"lower-case type", [](PlistDictionary& d) { d["type"] = "smb"; }, Kind::dataCorrupted},
             {"unknown type", [](PlistDictionary& d) { d["type"] = "NFS"; }, Kind::dataCorrupted},
             {"port of the wrong kind", [](PlistDictionary& d) { d["port"] = "21"; }, Kind::typeMismatch},
             {"title of the wrong kind", [](PlistDictionary& d) { d["title"] = int64_t(3); }, Kind::typeMismatch},
             {"host of the wrong kind", [](PlistDictionary& d) { d["host"] = true; }, Kind::typeMismatch},
             {"broken key file", [](PlistDictionary& d) { d["keyFile"] = "not a url"; }, Kind::dataCorrupted},
         }) {
        // Each case gets a fresh copy; a change carried over from an earlier case could fail first
        // and hide the kind under test.
        PlistDictionary d = minimal();
        bad.change(d);
        // The kind is read from the caught exception, which a plain check that something is thrown
        // could not do. Reading without an error is reported by label, and the loop goes on to the
        // other cases.
        try {
            decoded(d);
            ADD_FAILURE() << bad.label << ": read anyway";
        } catch (const platform::DecodingError& e) {
            EXPECT_EQ(e.kind(), bad.kind) << bad.label;
        }
    }
}

TEST(FarshoreInfoTest, ValidityNeedsAHostAndForSMBAShare) {
    auto make = [](FarshoreType type, std::string host, std::optional<std::string> baseDir) {
        FarshoreInfo info(type);
        info.host = std::move(host);
        info.baseDir = std::move(baseDir);
        return info.isValid();
    };
    // A share is given to each type here, so the empty host is the only possible reason for the
    // refusal.
    for (FarshoreType type : allFarshoreTypes()) EXPECT_FALSE(make(type, "", "share"));
    EXPECT_TRUE(make(FarshoreType::ftp, "h", std::nullopt));
    EXPECT_FALSE(make(FarshoreType::smb, "h", std::nullopt));
    // For SMB an empty share is as bad as none, although the two are different values when records
    // are compared or coded.
    EXPECT_FALSE(make(FarshoreType::smb, "h", ""));
    EXPECT_TRUE(make(FarshoreType::smb, "h", "share"));
    // Only emptiness is tested and nothing is trimmed, so a host of one space passes.
    EXPECT_TRUE(make(FarshoreType::smb, " ", "s"));
}

TEST(FarshoreInfoTest, EqualityComparesEveryFieldWithCanonicalTexts) {
    FarshoreInfo a(FarshoreType::ftp);
    // The two hosts have different bytes: C3 A9 is the single scalar U+00E9, while the other is a
    // plain e followed by U+0301. A comparison of bytes would call the records different.
    a.host = "caf\xC3\xA9";  // é precomposed
    // Copying keeps the identifier. Two records constructed separately would differ in it and make
    // the unequal checks below pass for the wrong reason.
    FarshoreInfo b = a;
    b.host = "cafe\xCC\x81";  // e + combining acute
    EXPECT_EQ(a, b);
    b.keyFile = platform::URL::fileURL("/k");
    EXPECT_NE(a, b);
    // Resetting b before each check leaves just one field different, so no comparison is helped by
    // the field changed before it.
    b = a;
    b.title = "";
    EXPECT_NE(a, b);
    b = a;
    // A port that is written out differs from no port, even where it is 21, the standard one for
    // FTP.
    b.port = 21;
    EXPECT_NE(a, b);
}

TEST(FarshoreInfoTest, PasswordsLiveInTheKeychainUnderTheIdentifier) {
    // The later steps need a working keychain, so the test stops here if there is none instead of
    // reporting each step as a failure.
    ASSERT_TRUE(testkit::ensureKeychain());
    FarshoreInfo info(FarshoreType::smb);
    EXPECT_EQ(info.getPassword(), std::nullopt);
    info.cleanup();  // nothing stored: nothing happens
    // An empty password is stored as such and reads back as empty text; it is not the same as
    // having no password, which reads back as nullopt.
    EXPECT_EQ(info.setPassword(std::string("")), platform::KeychainStatus::success);
    EXPECT_EQ(info.getPassword(), "");
    EXPECT_EQ(info.setPassword(std::string("s\xC3\xA9same")), platform::KeychainStatus::success);
    // Reading past the record pins down the service name and that the account is the identifier.
    // If either changed, passwords already stored would no longer be found.
    EXPECT_EQ(platform::Keychain("com.tavren.Tavren").password(info.identifier), "s\xC3\xA9same");
    // Setting nullopt removes the entry, and reports success for that.
    EXPECT_EQ(info.setPassword(std::nullopt), platform::KeychainStatus::success);
    EXPECT_EQ(info.getPassword(), std::nullopt);
    info.setPassword(std::string("again"));
    info.cleanup();
    EXPECT_EQ(info.getPassword(), std::nullopt);
}

// ---------------------------------------------------------------------------------------------------------------
// The tree

TEST(RemoteTree, PathsAndDepthsFollowTheParents) {
    auto root = FarshoreDirectory::make("/", nullptr);
    auto movies = FarshoreDirectory::make("Movies", root);
    auto file = FarshoreFile::make("a.mkv", movies, 1024);
    EXPECT_EQ(root->path(), "/");
    EXPECT_EQ(root->depth(), 0);
    EXPECT_EQ(movies->path(), "/Movies");
    EXPECT_EQ(movies->depth(), 1);
    EXPECT_EQ(file->path(), "/Movies/a.mkv");
    EXPECT_EQ(file->depth(), 2);
    // A separator is added only where the parent's path does not already end in one, so "/share/"
    // gives no double slash. An empty parent name adds nothing, and the path stays relative.
    EXPECT_EQ(FarshoreFile::make("x", FarshoreDirectory::make("/share/", nullptr), 0)->path(), "/share/x");
    EXPECT_EQ(FarshoreFile::make("x", FarshoreDirectory::make("", nullptr), 0)->path(), "x");
    EXPECT_EQ(file->description(), "a.mkv 1024");
    EXPECT_EQ(movies->description(), "Movies");

    // A node keeps its ancestors after the root is dropped.
    std::weak_ptr<FarshoreDirectory> weakRoot = root;
    root.reset();
    // The file is now the only holder. It owns its folder, which owns the root, so the path can
    // still be built; letting go of the file frees the chain from the bottom up.
    movies.reset();
    EXPECT_EQ(file->path(), "/Movies/a.mkv");
    EXPECT_FALSE(weakRoot.expired());
    file.reset();
    EXPECT_TRUE(weakRoot.expired());
}

TEST(RemoteTree, ReleasingATreeFreesWhatNoOneHolds) {
    auto root = FarshoreDirectory::make("/", nullptr);
    auto movies = FarshoreDirectory::make("Movies", root);
    auto kept = FarshoreFile::make("kept.mkv", movies, 1);
    // From here on parent and child own each other, the folder through its contents and the file
    // through its parent. Reference counting alone cannot free such a ring.
    movies->setContents(PathComponentList{kept, FarshoreFile::make("other.mkv", movies, 2)});
    root->setContents(PathComponentList{movies});
    std::weak_ptr<FarshorePathComponent> other = (*movies->directoryContents())[1];
    std::weak_ptr<FarshoreDirectory> weakRoot = root;
    movies.reset();
    // releaseTree has to be called while the root is still held. It breaks the rings, so that
    // dropping the last outside pointer frees the nodes.
    root->releaseTree();
    root.reset();
    EXPECT_TRUE(other.expired());
    EXPECT_FALSE(weakRoot.expired());  // held through the kept node
    EXPECT_EQ(kept->path(), "/Movies/kept.mkv");
}

TEST(RemoteTree, LinksLookThroughToTheirTargetOneLevelDeep) {
    auto root = FarshoreDirectory::make("/", nullptr);
    auto link = FarshoreSymbolicLink::make("latest", root);
    // Until a target is set, a link is neither a folder nor has contents.
    EXPECT_FALSE(link->isDirectory());
    EXPECT_FALSE(link->contents());
    auto target = FarshoreDirectory::make("Movies", nullptr);
    target->setContents(PathComponentList{FarshoreFile::make("a", target, 1)});
    link->setTarget(target);
    EXPECT_TRUE(link->isDirectory());
    ASSERT_TRUE(link->contents());
    EXPECT_EQ(link->contents()->size(), 1u);
    auto linkToLink = FarshoreSymbolicLink::make("l2", root);
    linkToLink->setTarget(link);
    // The outer link's target is itself a link, so it does not count as a folder even though that
    // link leads to one. Looking no further also means that links pointing at each other cannot
    // cause an endless walk.
    EXPECT_FALSE(linkToLink->isDirectory());
    EXPECT_FALSE(linkToLink->contents());
    auto toFile = FarshoreSymbolicLink::make("l3", root);
    toFile->setTarget(FarshoreFile::make("f", nullptr, 3));
    EXPECT_FALSE(toFile->isDirectory());
    // A folder never listed has no contents, while one listed and found empty has an empty list.
    // Callers need the difference to know whether a listing is still to be fetched.
    EXPECT_FALSE(FarshoreDirectory::make("never", root)->contents());
    auto empty = FarshoreDirectory::make("empty", root);
    empty->setContents(PathComponentList{});
    ASSERT_TRUE(empty->contents());
    EXPECT_TRUE(empty->contents()->empty());
    // The target and its one entry own each other, so leaving the scope would not free them by
    // itself.
    link->releaseTree();
}

// The browser's column of a listing at the size the clients allow: folders on top in n log n, and the shown list
// read row by row without a copy per row. The time bounds are ten times what either takes under AddressSanitizer on a
// loaded machine (about a second): only a quadratic sort or a copy of the list per row, which take minutes at this
// size, reach them.
TEST(RemoteTree, AHundredThousandEntriesGoFoldersFirstAndAreReadWithoutCopies) {
    auto dir = FarshoreDirectory::make("/", nullptr);
    PathComponentList listing;
    listing.reserve(100000);
    for (int i = 0; i < 50000; ++i) {
        // 7919 shares no factor with 50000, so this runs through each number below 50000 once, out
        // of order: i = 1 gives 7919 and i = 7 gives 5433. The folder names are thus distinct and
        // unsorted.
        std::string name = "entry-" + std::to_string((i * 7919) % 50000);
        listing.push_back(FarshoreDirectory::make(name, dir));
        // Every tenth file, 5000 in total, has exactly its folder's name. Nodes of equal name
        // compare equal, so a step that dropped equal nodes would lose these files, and the count
        // below would show it.
        listing.push_back(FarshoreFile::make(i % 10 == 0 ? name : name + ".mkv", dir, 1));  // some share a folder's name
    }
    listing.push_back(FarshoreFile::make(".hidden", dir, 1));
    dir->setContents(listing);
    // The clock starts after the listing is stored, so only the reordering is timed.
    const auto started = std::chrono::steady_clock::now();
    dir->setFlags(FarshorePathComponent::Flag::foldersOnTop);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_LT(took, 10.0) << "folders on top took " << took << " s";
    const auto& all = *dir->directoryContents();
    // Every entry stays, files named like a folder included.
    ASSERT_EQ(all.size(), 100001u);
    for (size_t i = 0; i < 50000; ++i) ASSERT_TRUE(all[i]->isDirectory()) << i;
    // The strict comparison checks the order and also that no folder appears twice.
    for (size_t i = 1; i < 50000; ++i) ASSERT_TRUE(*all[i - 1] < *all[i]) << i;
    for (size_t i = 50000; i < all.size(); ++i) ASSERT_FALSE(all[i]->isDirectory()) << i;
    // Every row read is the same list, not a copy; the hidden name stays out of it.
    const auto readStarted = std::chrono::steady_clock::now();
    size_t sum = 0;
    // contents() is called again for each row on purpose, as a view drawing rows would do. A list
    // built per call would cost 45000 copies of 100000 entries.
    for (size_t i = 0; i < 45000; ++i) sum += (*dir->contents())[i]->name().size();
    EXPECT_GT(sum, 0u);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - readStarted).count(), 10.0);
    EXPECT_EQ(&*dir->contents(), &*dir->contents());
    EXPECT_EQ(dir->contents()->size(), 100000u);
    // The new value replaces the old flags, and the shown list must follow: one built earlier and
    // kept would still leave out the hidden file and have 100000 entries.
    dir->setFlags(FarshorePathComponent::Flag::showHidden);
    EXPECT_EQ(dir->contents()->size(), 100001u);
    dir->releaseTree();
}

TEST(RemoteTree, FlagsReorderAListingOnlyWhenTheyChange) {
    auto dir = FarshoreDirectory::make("/", nullptr);
    auto fill = [&dir] {
        dir->setContents(PathComponentList{FarshoreFile::make("b.mkv", dir, 1), FarshoreDirectory::make("Z", dir),
                                           FarshoreDirectory::make("a", dir), FarshoreFile::make("A.srt", dir, 1)});
    };
    auto names = [&dir] { return testkit::nodeNames(*dir->directoryContents()); };
    fill();
    dir->setFlags(FarshorePathComponent::Flag::foldersOnTop);
    // Both groups are sorted by name, and capitals come first: Z is 0x5A and a is 0x61.
    EXPECT_EQ(names(), (std::vector<std::string>{"Z", "a", "A.srt", "b.mkv"}));
    fill();
    dir->setFlags(FarshorePathComponent::Flag::foldersOnTop);  // same value: nothing happens
    // The list is still as it was filled, which shows two things: setting contents does not sort,
    // and setting equal flags does not either. A listing stored after the flags keeps the order it
    // came in.
    EXPECT_EQ(names(), (std::vector<std::string>{"b.mkv", "Z", "a", "A.srt"}));
    dir->setFlags(FarshorePathComponent::Flag::sorted);
    // Without the folder rule, files and folders are sorted together by name.
    EXPECT_EQ(names(), (std::vector<std::string>{"A.srt", "Z", "a", "b.mkv"}));
    fill();
    dir->setFlags(FarshorePathComponent::Flag());  // back to empty: a change, so sorted again
    EXPECT_EQ(names(), (std::vector<std::string>{"A.srt", "Z", "a", "b.mkv"}));

    // Links count as non-folders; equal names keep their order; children keep their own flags and order.
    auto link = FarshoreSymbolicLink::make("B", dir);
    link->setTarget(FarshoreDirectory::make("B", nullptr));
    // The two files compare equal and differ only in size. The one called second goes into the
    // list before first, so keeping the order means it must come out ahead.
    auto first = FarshoreFile::make("same", dir, 1), second = FarshoreFile::make("same", dir, 2);
    auto inner = FarshoreDirectory::make("c", dir);
    inner->setContents(PathComponentList{FarshoreFile::make("z", inner, 0), FarshoreFile::make("y", inner, 0)});
    dir->setContents(PathComponentList{second, link, inner, first});
    // Editing the flags in place counts as a change just as setFlags does. They were empty before,
    // so the list is reordered.
    dir->modifyFlags([](FarshorePathComponent::Flag& f) { f.insert(FarshorePathComponent::Flag::foldersOnTop); });
    auto list = *dir->directoryContents();
    EXPECT_EQ(testkit::nodeNames(list), (std::vector<std::string>{"c", "B", "same", "same"}));
    EXPECT_EQ(list[2], second);
    EXPECT_EQ(list[3], first);
    // The inner folder would read y, z if the sorting went down the tree.
    EXPECT_EQ(testkit::nodeNames(*inner->directoryContents()), (std::vector<std::string>{"z", "y"}));
    EXPECT_TRUE(inner->flags().isEmpty());
    dir->releaseTree();
}

TEST(RemoteTree, NamesOrderByCanonicalScalarValues) {
    auto root = FarshoreDirectory::make("/", nullptr);
    // A hex escape takes in as many hex digits as follow it. The letter t ends it here; a name
    // going on with a letter from a to f would need the literal split.
    auto a = FarshoreFile::make("e\xCC\x81t\xC3\xA9", root, 0);  // decomposed é
    auto b = FarshoreFile::make("\xC3\xA9t\xC3\xA9", root, 0);   // precomposed
    EXPECT_TRUE(*a == *b);
    // Ordering must agree with equality: if either of two equal names came before the other, a
    // sort would be free to misplace them.
    EXPECT_FALSE(*a < *b || *b < *a);
    EXPECT_TRUE(*FarshoreFile::make("Zebra", root, 0) < *FarshoreFile::make("apple", root, 0));
    // Digits are compared as characters and not as numbers: after "file", 1 comes before 9, so 10
    // sorts ahead of 9.
    EXPECT_TRUE(*FarshoreFile::make("file10", root, 0) < *FarshoreFile::make("file9", root, 0));
    EXPECT_TRUE(*FarshoreFile::make("ab", root, 0) < *FarshoreFile::make("abc", root, 0));
    // A file and a folder of the same name are equal nodes.
    EXPECT_TRUE(*FarshoreFile::make("x", root, 0) == *FarshoreDirectory::make("x", root));
}

TEST(RemoteTree, FlagSetOperations) {
    using Flag = FarshorePathComponent::Flag;
    Flag f{Flag::sorted, Flag::foldersOnTop};
    // The flags are bits: sorted is 1 and foldersOnTop is 4, which together make 5.
    EXPECT_EQ(f.rawValue, 5);
    EXPECT_TRUE(f.contains(Flag::sorted));
    EXPECT_FALSE(f.contains(Flag::showHidden));
    EXPECT_TRUE(Flag(Flag::sorted).isSubset(f));
    EXPECT_TRUE(f.isSuperset(Flag::foldersOnTop));
    EXPECT_EQ(f.symmetricDifference(Flag::sorted), Flag::foldersOnTop);
    // 6 is binary 110 and 5 is 101, so only the bit worth 4 is in both.
    EXPECT_EQ(f.intersection(Flag(6)).rawValue, 4);
    f.remove(Flag::sorted);
    EXPECT_EQ(f.rawValue, 4);
    EXPECT_EQ(Flag(1024).rawValue, 1024);  // any raw value is kept
    EXPECT_TRUE(Flag().isEmpty());
}

TEST(FarshoreURLTest, CodesTheServerAndPathButNotTheClient) {
    FarshoreInfo info(FarshoreType::sftp);
    info.host = "h";
    // The server is stored under the key "info", though the member is called server. Renaming the
    // key would make stored records unreadable.
    PlistDictionary d{{"info", PropertyListEncoder::encodeToValue(info)}, {"path", "/a b"}};
    auto url = PropertyListDecoder::decodeFromValue<FarshoreURL>(PlistValue(d));
    EXPECT_EQ(url.server, info);
    EXPECT_EQ(url.path, "/a b");
    // The client is a live object and cannot be stored, so a record that was read has none and its
    // user must obtain one from the server record.
    EXPECT_EQ(url.client, nullptr);
    EXPECT_EQ(keys(*PropertyListEncoder::encodeToValue(url).asDictionary()), (std::vector<std::string>{"info", "path"}));
    d.erase("path");
    // The path is required: a record without it is refused rather than read with an empty path.
    EXPECT_THROW(PropertyListDecoder::decodeFromValue<FarshoreURL>(PlistValue(d)), platform::DecodingError);
}
