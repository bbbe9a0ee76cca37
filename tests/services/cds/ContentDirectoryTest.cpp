// The ContentDirectory object without a running device: which action a SOAPACTION
// names, the references its configuration holds, the content prefixes it keeps, and a
// teardown that copes with a database that was never set.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "services/cds/CUpnpContentDirectory.h"

using namespace Quorvan::Nevrasca::UpnpStack;

namespace {

// Two of the tests feed static lookups from tables of input and expected output: the action index,
// and the URI helpers of the transfer table. The middle one builds a directory from null arguments
// and hands it doubles that live on the stack. Their counter starts at 1 for the test itself, so a
// reading of 2 means that the directory holds one reference. Its steps build on each other, and
// the counts after the final Release only make sense with the setter calls before it.
TEST(ContentDirectory, ActionIndex) {
    const std::string type = CUpnpContentDirectory::kServiceType;
    // Pins the constant itself: the table below is built from it, so most of its rows would follow
    // a changed type string without failing.
    EXPECT_EQ(type.size(), 47u);
    // Fourteen means no action. The name must match in full and in case ("#browse" and "#Browse "
    // both miss), the '#' has to be there, and another service version or none at all does not
    // match.
    const std::vector<std::pair<std::string, uint32_t>> cases = {
        {type + "#GetSearchCapabilities", 0}, {type + "#GetSortCapabilities", 1}, {type + "#GetSystemUpdateID", 2},
        {type + "#Browse", 3},                {type + "#Search", 4},              {type + "#CreateObject", 5},
        {type + "#DestroyObject", 6},         {type + "#UpdateObject", 7},        {type + "#ImportResource", 8},
        {type + "#ExportResource", 9},        {type + "#StopTransferResource", 10},
        {type + "#GetTransferProgress", 11},  {type + "#DeleteResource", 12},     {type + "#CreateReference", 13},
        {type + "#browse", 14},               {type + "#Browse ", 14},            {type + "#", 14},
        {type + "Browse", 14},                {type, 14},
        {"urn:schemas-upnp-org:service:ContentDirectory:2#Browse", 14},
        {"urn:schemas-upnp-org:service:ContentDirectory#Browse", 14},
        {"", 14},
    };
    for (const auto& c : cases) EXPECT_EQ(CUpnpContentDirectory::GetActionIndex(c.first.c_str()), c.second) << c.first;
    EXPECT_EQ(CUpnpContentDirectory::GetActionIndex(nullptr), 14u);
}

// Supplies the counting half of an interface and leaves the rest to the derived double. Release
// does not delete at zero, so a double can sit on the stack and its count can be read after the
// directory is gone.
template <class Face>
class Counted : public Face {
public:
    int32_t AddRef() override { return ++refs; }
    int32_t Release() override { return --refs; }
    std::atomic<int32_t> refs{1};
};

class Thumbnails : public Counted<IUpnpThumbnailProvider> {
public:
    Quorvan::Nevrasca::INetStream* OpenThumbnail(IUpnpContentDirectoryItem*) override { return nullptr; }
    const char* GetMimeType() override { return "image/jpeg"; }
    const char* GetDlnaProfile() override { return nullptr; }
};

// Formats and sessions are refused with -1, since the test only looks at the reference count.
class Transcoder : public Counted<IUpnpTranscoder> {
public:
    int32_t GetFormats(IUpnpClientHandler*, IUpnpContentDirectoryItem*, UpnpTranscodeFormat**, uint32_t*) override {
        return -1;
    }
    void FreeFormats(UpnpTranscodeFormat*, uint32_t) override {}
    int32_t OpenSession(const char16_t*, const char*, int32_t, int32_t, IUpnpTranscodingSession**) override {
        return -1;
    }
};

// Built directly, without a database (the export refuses that): configuration and
// teardown still hold.
TEST(ContentDirectory, ReferencesAndPrefixes) {
    // These must outlive the Release below, which still calls into them to give references back.
    Thumbnails first, second;
    Transcoder transcoder;
    auto* directory = NewHostObject<CUpnpContentDirectory>(nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(directory, nullptr);
    EXPECT_FALSE(directory->InitServiceStrings());

    EXPECT_EQ(directory->SetThumbnailProvider(&first), 0);
    EXPECT_EQ(directory->SetThumbnailProvider(&first), 0);
    EXPECT_EQ(first.refs, 2);  // the same provider twice keeps one reference
    // Null is refused and does not clear the provider, so the count stays at 2.
    EXPECT_EQ(directory->SetThumbnailProvider(nullptr), -1);
    EXPECT_EQ(first.refs, 2);
    // A replacement takes the new reference and gives back the old one: first falls from 2 to 1,
    // second rises from 1 to 2.
    EXPECT_EQ(directory->SetThumbnailProvider(&second), 0);
    EXPECT_EQ(first.refs, 1);
    EXPECT_EQ(second.refs, 2);

    // The same transcoder twice takes two numbers.
    EXPECT_EQ(directory->AddTranscoder(&transcoder), 0);
    EXPECT_EQ(directory->AddTranscoder(&transcoder), 0);
    // The test's own reference plus one for each registration: 1 + 2 = 3.
    EXPECT_EQ(transcoder.refs, 3);

    directory->AddContentPrefix(nullptr);
    // This and the next call are the two sides of the length limit. Of four calls, null and the
    // 1025 character prefix are not kept, which leaves 2.
    directory->AddContentPrefix(std::string(1024, 'p').c_str());
    directory->AddContentPrefix(std::string(1025, 'p').c_str());
    directory->AddContentPrefix("/more/");
    EXPECT_EQ(directory->GetContentPrefixCount(), 2u);

    EXPECT_STREQ(directory->GetErrorDescription(701), "NoSuchObject");
    EXPECT_STREQ(directory->GetErrorDescription(716), "TransferBusy");
    EXPECT_STREQ(directory->GetErrorDescription(720), "CannotProcessRequest");

    directory->Release();
    EXPECT_EQ(second.refs, 1);
    // Both registrations are given back, from 3 to 1; releasing once per distinct transcoder would
    // leave 2.
    EXPECT_EQ(transcoder.refs, 1);
}

// The local path behind an import URI, decoded as a URI; anything that is not plainly a
// file of this machine names none.
TEST(ContentDirectory, FilePathOfImportUri) {
    // An empty second value means refused. Escapes are decoded to bytes, query and fragment are
    // cut off, and the host part must be empty. A broken escape or an encoded NUL refuses the
    // whole URI. The ".." check also catches "%2e%2e", yet "..x" passes because only a whole
    // segment counts.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"file:///srv/up/a%20b.mp3", "/srv/up/a b.mp3"},
        {"file:///srv/up/%C3%BC.mp3", "/srv/up/\xc3\xbc.mp3"},
        {"file:///srv/up/x.mp3?v=1#f", "/srv/up/x.mp3"},
        {"file:///", "/"},
        {"file://host/srv/x", ""},
        {"file:/srv/x", ""},
        {"FILE:///srv/x", ""},
        {"http://127.0.0.1/x", ""},
        {"file:///srv/a%00b", ""},
        {"file:///srv/a%zz", ""},
        {"file:///srv/a%2", ""},
        {"file:///srv/../etc/passwd", ""},
        {"file:///srv/%2e%2e/etc/passwd", ""},
        {"file:///srv/..", ""},
        {"file:///srv/..x/y", "/srv/..x/y"},
        {"", ""},
    };
    const HostMemory memory = HostMemory::Runtime();
    for (const auto& c : cases) {
        HostBuffer<char> path = CTransferTable::FilePathOfUri(memory, c.first.c_str());
        EXPECT_EQ(path ? std::string(path.get()) : std::string(), c.second) << c.first;
    }
    EXPECT_FALSE(CTransferTable::FilePathOfUri(memory, nullptr));
    // Unlike "file", the scheme may be in capitals here. A space is accepted, while a tab, a
    // newline or a missing host is not.
    for (const char* uri : {"http://127.0.0.1/a b.mp3", "HTTP://[::1]:80/x", "http://h/"})
        EXPECT_TRUE(CTransferTable::IsHttpUri(uri)) << uri;
    for (const char* uri : {"http://", "http:/h/x", "https://h/x", "h/x", "http://h/\tx", "http://h/x\n", ""})
        EXPECT_FALSE(CTransferTable::IsHttpUri(uri)) << uri;
    EXPECT_FALSE(CTransferTable::IsHttpUri(nullptr));
}

}  // namespace
