/*
 * Checks which text is given for a UPnP error code at two levels: UpnpServiceErrorText holds the
 * texts services share, and UpnpControlErrorText answers some codes itself and asks a service's
 * callback for others. The callbacks here play the service, and one counts its calls so that a
 * test can tell who answered. The last test sends the chosen text through BuildSoapFault and cuts
 * it out of the finished XML.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/soap/SoapDocuments.h"
#include "core/soap/UpnpErrorTexts.h"

namespace {

// A service that knows one code of its own and falls back to the shared texts, the way
// every service of the stack answers GetErrorDescription.
struct FakeService {
    // Raised on each call of DescribeAvTransport, since a returned text alone does not show
    // whether the service was asked.
    int asked = 0;
};
// The untyped pointer has to be a FakeService, because the count is raised through it. A call with
// a null service would crash, so the test with a null service also shows that the callback is not
// reached.
const char* DescribeAvTransport(void* service, int32_t code) {
    ++static_cast<FakeService*>(service)->asked;
    return code == 718 ? "InvalidInstanceID" : UpnpServiceErrorText(code);
}
// Answers NULL, which UpnpControlErrorText has to turn into an empty string.
const char* DescribeNothing(void*, int32_t) { return nullptr; }

TEST(UpnpErrorTexts, SharedServiceTexts) {
    // 599 and 613 lie just outside the known range of 600 to 612. 401 is unknown at this level
    // because its text comes from UpnpControlErrorText.
    const struct {
        int32_t code;
        const char* text;
    } table[] = {
        {600, "Argument Value Invalid"},
        {601, "Argument Value Out of Range"},
        {602, "Optional Action Not Implemented"},
        {603, "Out of Memory"},
        {604, "Human Intervention Required"},
        {605, "String Argument Too Long"},
        {606, "Action not authorized"},
        {607, "Signature failure"},
        {608, "Signature missing"},
        {609, "Not encrypted"},
        {610, "Invalid sequence"},
        {611, "Invalid control URL"},
        {612, "No such session"},
        {599, "Unknown Error"},
        {613, "Unknown Error"},
        {401, "Unknown Error"},
        {0, "Unknown Error"},
        {-600, "Unknown Error"},
        {INT32_MAX, "Unknown Error"},
        {INT32_MIN, "Unknown Error"},
    };
    for (const auto& row : table)
        EXPECT_STREQ(UpnpServiceErrorText(row.code), row.text) << row.code;
}

TEST(UpnpErrorTexts, ControlTextsBeforeTheService) {
    FakeService service;
    const struct {
        int32_t code;
        const char* text;
    } fixed[] = {{401, "Invalid Action"},
                 {402, "Invalid Args"},
                 {404, "Invalid Var"},
                 {501, "Action Failed"}};
    // The second call has neither service nor callback, so these four texts cannot have come from
    // there.
    for (const auto& row : fixed) {
        EXPECT_STREQ(UpnpControlErrorText(&service, &DescribeAvTransport, row.code), row.text);
        EXPECT_STREQ(UpnpControlErrorText(nullptr, nullptr, row.code), row.text);
    }
    EXPECT_EQ(service.asked, 0);

    EXPECT_STREQ(UpnpControlErrorText(&service, &DescribeAvTransport, 718), "InvalidInstanceID");
    EXPECT_STREQ(UpnpControlErrorText(&service, &DescribeAvTransport, 606),
                 "Action not authorized");
    EXPECT_STREQ(UpnpControlErrorText(&service, &DescribeAvTransport, 403), "Unknown Error");
    // 718, 606 and 403 each reached the service once. 403 lies among the control codes but has no
    // fixed text, so it is passed on like the others.
    EXPECT_EQ(service.asked, 3);

    // Without a service, or with one that has no text, the description is empty.
    EXPECT_STREQ(UpnpControlErrorText(nullptr, &DescribeAvTransport, 718), "");
    EXPECT_STREQ(UpnpControlErrorText(&service, nullptr, 718), "");
    EXPECT_STREQ(UpnpControlErrorText(&service, &DescribeNothing, 718), "");
}

// What a connection puts into the fault for a code: a service without its own 718
// answers "Unknown Error"; 401 reads "Invalid Action" whatever the service says.
TEST(UpnpErrorTexts, FaultDescriptions) {
    // Returns what stands between the two tags and relies on both being present. That holds for an
    // empty description too, since it is written as a tag pair: start then equals the position of
    // the closing tag and the result is empty.
    auto description = [](void* service, UpnpErrorDescriptionFunc describe, int32_t code) {
        const SoapDocument fault =
            BuildSoapFault(code, UpnpControlErrorText(service, describe, code));
        const std::string text(reinterpret_cast<const char*>(xmlBufferContent(fault.get())));
        const std::string open = "<errorDescription>", close = "</errorDescription>";
        const size_t start = text.find(open) + open.size();
        return text.substr(start, text.find(close) - start);
    };
    // The lambda captures nothing, so it converts to the plain function pointer that description
    // takes.
    auto shared = [](void*, int32_t code) { return UpnpServiceErrorText(code); };
    FakeService service;
    EXPECT_EQ(description(&service, shared, 718), "Unknown Error");
    EXPECT_EQ(description(&service, &DescribeAvTransport, 718), "InvalidInstanceID");
    EXPECT_EQ(description(&service, &DescribeNothing, 401), "Invalid Action");
    EXPECT_EQ(description(nullptr, nullptr, 718), "");
}

}  // namespace
