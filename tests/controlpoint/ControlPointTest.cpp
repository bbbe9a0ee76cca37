// The control point over real sockets on loopback: a scripted server answers every kind
// of request (description fetch, Browse, action, the synchronous Browse) from a table
// of answers (200, 206, chunked, 500 with a SOAP fault, 404, a Content-Length beyond
// the body, a server that closes early), and each job must end with the right events
// and nothing left in the host's memory. Then the lifecycle: the export,
// Init/Start/Stop/Start, Stop and destruction while jobs wait on a silent server, the
// cap on accepted NOTIFY connections, the discoverer's records read only under its
// lock, and the request texts themselves.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "ControlPointDoubles.h"
#include "ControlPointFixture.h"
#include "UpnpStackApi.h"
#include "controlpoint/CUpnpControlPoint.h"
#include "controlpoint/ControlPointRequests.h"
#include "core/soap/SoapDocuments.h"
#include "support/CountingHost.h"
#include "support/WaitUntil.h"

using namespace Quorvan::Nevrasca::UpnpStack;

namespace {

// Goes into the action requests twice, as the quoted SOAPACTION value and as the xmlns:u of the
// action element, so the expected texts further down spell it out in both places.
const char kAvTransport[] = "urn:schemas-upnp-org:service:AVTransport:1";
// One container followed by one item, in that document order. The expected event lines rest on
// these ids, titles and classes, and the search test reads the item's res URL back, so a change
// here has to be carried into those strings.
const char kDidl[] =
    "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
    "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\"><container id=\"1\" parentID=\"0\"><dc:title>Music"
    "</dc:title><upnp:class>object.container.storageFolder</upnp:class></container><item id=\"2\" parentID=\"0\">"
    "<dc:title>Song</dc:title><upnp:class>object.item.audioItem.musicTrack</upnp:class><res>http://h/2</res></item>"
    "</DIDL-Lite>";

// Copies by the stated length while the document still exists. Callers pass a temporary straight
// from a builder, which lives just until the end of the full expression, so a pointer into it
// could not be returned.
std::string Text(const XmlOutput& document) {
    return std::string(XmlOutputText(document), static_cast<size_t>(XmlOutputLength(document)));
}

// Builds the good answer for both Browse forms. The names and values sit in writable arrays, and
// the DIDL in a local string, because the pair takes non-const pointers; they have to stay alive
// until the builder returns.
std::string BrowseBody() {
    char result[] = "Result", returned[] = "NumberReturned", total[] = "TotalMatches", update[] = "UpdateID";
    char two[] = "2", seven[] = "7";
    std::string didl = kDidl;
    // The counts 2 and 2 agree with the two objects in kDidl. They come back in the event data as
    // TotalMatches=2;NumberReturned=2;UpdateID=7; which is not the order used here. The 4 passed
    // below must match the number of pairs.
    UpnpNameValuePair pairs[] = {{result, &didl[0]}, {returned, two}, {total, two}, {update, seven}};
    return Text(BuildSoapResponse(kContentDirectoryType, "BrowseResponse", pairs, 4));
}

// The good answer to GetVolume; its single output argument returns to the listener as
// CurrentVolume=42;.
std::string ActionBody() {
    char name[] = "CurrentVolume", value[] = "42";
    UpnpNameValuePair pair{name, value};
    return Text(BuildSoapResponse(kAvTransport, "GetVolumeResponse", &pair, 1));
}

// The failing rows compare the listener's data with this whole text. The event's status stays the
// HTTP 500; the 701 is seen just inside the body.
std::string FaultBody() { return Text(BuildSoapFault(701, "No such object")); }

// Reads the sample description from the directory the build passes in as a macro. A file that
// cannot be opened gives an empty string and no error here, so it would show up later as a missing
// object event in the good rows.
std::string DescriptionBody() {
    std::ifstream in(std::string(QV_CONTROLPOINT_TEST_DIR) + "/descriptions/gupnp-media-server.xml");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One row of answers: how the server answers a request whose good answer is `body`.
struct AnswerRow {
    // More than a label for the trace: the test compares it with "NotFound404" to choose the
    // expected status and body, so renaming that row changes what is expected of it.
    const char* name;
    // A plain function pointer, so a row's lambda can capture nothing and gets what it needs from
    // its argument. One row can thus wrap the Browse, action and description bodies in turn.
    ScriptedAnswer (*make)(const std::string& body);
    bool good;  // the answer is complete and successful
};

// The rows fall into three groups: a good answer, a failed answer that still reaches the listener
// with its status and body, and a connection closed without an answer, which reaches the listener
// as no event.
const AnswerRow kAnswers[] = {
    {"Status200", [](const std::string& b) { return ScriptedAnswer{HttpAnswer(200, b)}; }, true},
    {"Status206", [](const std::string& b) { return ScriptedAnswer{HttpAnswer(206, b)}; }, true},
    {"Chunked200",
     [](const std::string& b) {
         // The body is cut into chunks of 100 bytes, so the longer bodies arrive in several pieces
         // and must be joined again before they are parsed. The row names its own framing header.
         return ScriptedAnswer{HttpAnswer(200, Chunked(b, 100), "Transfer-Encoding: chunked\r\n", false)};
     },
     true},
    {"Fault500", [](const std::string&) { return ScriptedAnswer{HttpAnswer(500, FaultBody())}; }, false},
    {"NotFound404", [](const std::string&) { return ScriptedAnswer{HttpAnswer(404, "")}; }, false},
    // The header promises 100 bytes more than come before the server closes.
    {"FaultLongerThanSent",
     [](const std::string&) {
         // Kept in a local because both the header and the body need it. Although the promised
         // length is never reached, the row counts as failed and not as closed early: the listener
         // must still get status 500 with the bytes that did arrive.
         const std::string fault = FaultBody();
         return ScriptedAnswer{HttpAnswer(500, fault, "Content-Length: " + std::to_string(fault.size() + 100) + "\r\n",
                                          false)};
     },
     false},
    {"ClosesEarly", [](const std::string&) { return ScriptedAnswer{"", true}; }, false},
};

using ControlPoint = ControlPointFixture;

using Events = std::vector<RecordingListener::Event>;

// Flattens events to one line each, code:status:text:data, so a single comparison checks their
// number, order and fields. A good GetVolume gives "2:0:GetVolume:CurrentVolume=42;". The context
// is not part of the line and has to be checked separately.
std::string Codes(const Events& events) {
    std::string text;
    for (const auto& e : events)
        text += std::to_string(e.code) + ":" + std::to_string(e.status) + ":" + e.text + ":" + e.data + "\n";
    return text;
}

// Sends four kinds of request per row and waits for the jobs after each one. That wait keeps one
// request's events apart from the next one's, and it fixes the order of the recorded requests that
// the checks after the loop index into.
TEST_F(ControlPoint, EveryRequestKindAgainstTheTableOfAnswers) {
    int context = 0;
    const std::string fault = FaultBody();
    for (const AnswerRow& row : kAnswers) {
        SCOPED_TRACE(row.name);
        server.Set("/cds", row.make(BrowseBody()));
        server.Set("/avt", row.make(ActionBody()));
        server.Set("/desc.xml", row.make(DescriptionBody()));
        // Builds an answer from an empty body just to read its closeEarly flag. The result is true
        // for Fault500, NotFound404 and FaultLongerThanSent, and false for the good rows and for
        // ClosesEarly.
        const bool failed = !row.good && !ScriptedAnswer(row.make("")).closeEarly;
        const bool notFound = std::string(row.name) == "NotFound404";
        const int32_t status = notFound ? 404 : 500;
        const std::string failBody = notFound ? "" : fault;

        // Browse of a control URL: code 6, then code 1 per object in document order.
        const size_t before = listener.Count();
        // The 0 returned says that the job was started, not that it succeeded: the failing rows
        // expect it too, and their outcome arrives as an event. The 10 is the RequestedCount
        // looked for in the recorded request after the loop.
        ASSERT_EQ(point->SendContentDirectoryRequest(server.Url("/cds").c_str(), "0", nullptr, nullptr, 0, 10,
                                                     &context, 0, 0),
                  0);
        // The events come from jobs that run after the call has returned, so reading them before
        // the jobs end would be a race.
        ASSERT_TRUE(JobsEnded());
        Events events = Since(before);
        if (row.good) {
            EXPECT_EQ(Codes(events),
                      "6:0:(null):TotalMatches=2;NumberReturned=2;UpdateID=7;\n"
                      "1:0:(null):1|Music|1\n1:0:(null):2|Song|14\n");
        } else if (failed) {
            // A Browse has no action name, so the text field is (null). For the 404 row the line
            // is "2:404:(null):" with empty data; for both fault rows it is status 500 and the
            // whole fault.
            EXPECT_EQ(Codes(events), "2:" + std::to_string(status) + ":(null):" + failBody + "\n");
        } else {
            // With no answer at all the listener hears nothing, so a caller cannot count on an
            // event for each Browse it started.
            EXPECT_EQ(Codes(events), "");
        }
        // The context must come back as the same pointer. In the ClosesEarly row there are no
        // events and the loop checks nothing.
        for (const auto& e : events) EXPECT_EQ(e.context, &context);

        // An action: code 2 with the output arguments, or with the failed answer's body.
        const size_t beforeAction = listener.Count();
        ASSERT_EQ(point->InvokeAction(&context, server.Url("/avt").c_str(), kAvTransport, "GetVolume", nullptr, 0), 0);
        ASSERT_TRUE(JobsEnded());
        events = Since(beforeAction);
        if (row.good) {
            EXPECT_EQ(Codes(events), "2:0:GetVolume:CurrentVolume=42;\n");
        } else if (failed) {
            // Unlike a failed Browse, a failed action still names itself in the text field, so a
            // listener can tell which action went wrong.
            EXPECT_EQ(Codes(events), "2:" + std::to_string(status) + ":GetVolume:" + failBody + "\n");
        } else {
            EXPECT_EQ(Codes(events), "");
        }

        // The synchronous Browse: the object, or -1.
        IUpnpContentObject* object = reinterpret_cast<IUpnpContentObject*>(1);
        // The out pointer starts as a non-null dummy, so the null check in the failing rows proves
        // that the call cleared it. No HTTP status is reported here: a 404, a fault and a closed
        // connection are the same -1.
        const int32_t rc = point->SendRequestAndWait(server.Url("/cds").c_str(), "2", &object);
        if (row.good) {
            ASSERT_EQ(rc, 0);
            // Has to be an ASSERT, since the next lines use the pointer.
            ASSERT_NE(object, nullptr);
            EXPECT_STREQ(object->GetId(), "2");  // the last object of the Result
            // A count of 0 shows that the caller held the last reference and that the finished job
            // kept none.
            EXPECT_EQ(object->Release(), 0);
        } else {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(object, nullptr);
        }
        ASSERT_TRUE(JobsEnded());

        // A MediaServer's description, fetched when the discoverer reports it.
        FakeDevice device(UPNP_DEVICE_KIND_MEDIA_SERVER, {server.Url("/desc.xml")}, {0});
        const size_t beforeDevice = listener.Count();
        // The device event comes first and the fetch follows from it. The wait below also serves
        // the next row: an alive that arrives while the same server's fetch is in flight starts no
        // second fetch.
        discoverer.Announce(&device);
        ASSERT_TRUE(JobsEnded());
        events = Since(beforeDevice);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events[0].code, UPNP_CP_EVENT_DEVICE);
        if (row.good) {
            // Leaves out the device event checked above, so what remains is the one object made
            // from the fetched description.
            EXPECT_EQ(Codes({events.begin() + 1, events.end()}),
                      "1:0:(null):uuid:7d0c93a8-1c2b-4e5f-9a6b-0c1d2e3f4a5b|GUPnP Peer Server|26\n");
        } else {
            // A failed description fetch is silent even for a 404 or a fault, whereas a failed
            // Browse or action sends code 2.
            EXPECT_EQ(events.size(), 1u);
        }
    }
    // What went out: a Browse of the control URL's path with Host and SOAPACTION, and a
    // GET of the description.
    const std::vector<std::string> requests = server.Requests();
    // Guards the fixed indexes below. Requests 0 to 3 come from the first row in the order sent:
    // Browse, action, synchronous Browse, description.
    ASSERT_GE(requests.size(), 4u);
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n";
    // rfind with position 0 can match at the very start alone, so this is a prefix test. It also
    // pins Host as the first header.
    EXPECT_EQ(requests[0].rfind("POST /cds HTTP/1.1\r\n" + host, 0), 0u) << requests[0];
    EXPECT_NE(requests[0].find("SOAPACTION: \"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"\r\n"),
              std::string::npos);
    EXPECT_NE(requests[0].find("<BrowseFlag>BrowseDirectChildren</BrowseFlag>"), std::string::npos);
    EXPECT_NE(requests[0].find("<RequestedCount>10</RequestedCount>"), std::string::npos);
    EXPECT_NE(requests[1].find("SOAPACTION: \"urn:schemas-upnp-org:service:AVTransport:1#GetVolume\""),
              std::string::npos);
    // The synchronous call asks for the object itself with BrowseMetadata, while the Browse in
    // request 0 asked for the children of its object.
    EXPECT_NE(requests[2].find("<BrowseFlag>BrowseMetadata</BrowseFlag>"), std::string::npos);
    EXPECT_NE(requests[2].find("<ObjectID>2</ObjectID>"), std::string::npos);
    EXPECT_EQ(requests[3].rfind("GET /desc.xml HTTP/1.1\r\n" + host + "Connection: Close\r\nUser-Agent: "
                                "Win/OSX/*nix [32/64], UPnP/1.0, Quorvan Control Point/9.8.11.2814\r\n\r\n", 0),
              0u)
        << requests[3];
}

// A Search goes out as Search with ContainerID; a listener may keep objects.
TEST_F(ControlPoint, SearchAndKeptObjects) {
    // Turns the Browse answer into a Search answer by renaming the opening and then the closing
    // tag. Both names are 14 characters long, so nothing else in the text moves.
    std::string body = BrowseBody();
    const size_t at = body.find("BrowseResponse");
    body.replace(at, 14, "SearchResponse");
    // The opening tag is already renamed at this point, so the last match is the closing one.
    body.replace(body.rfind("BrowseResponse"), 14, "SearchResponse");
    server.Set("/cds", ScriptedAnswer{HttpAnswer(200, body)});
    // Set before the request goes out, because the objects are handed over while the job runs.
    listener.keep = true;
    // A null id with search criteria makes this a Search. The null id is sent as container 0 and
    // the null filter as *, as the request text at the end of the test shows.
    ASSERT_EQ(point->SendContentDirectoryRequest(server.Url("/cds").c_str(), nullptr, "upnp:class = \"x\"", "+dc:title",
                                                 5, 0, nullptr, 0, 0),
              0);
    ASSERT_TRUE(JobsEnded());
    const Events events = listener.Events();
    // One summary event and two objects. It is an ASSERT because the next line reads the first
    // event.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].code, UPNP_CP_EVENT_SEARCH_RESULT);
    ASSERT_EQ(listener.Kept().size(), 2u);
    // The objects are read after their job has ended, so a kept object must carry its own
    // resources and the control URL it was browsed from.
    EXPECT_STREQ(listener.Kept()[1]->GetResource(0)->GetUrl(), "http://h/2");
    int32_t kind = -1;
    EXPECT_EQ(std::string(listener.Kept()[0]->GetControlUrl(&kind, 0)), server.Url("/cds"));
    const std::string request = server.Requests().at(0);
    EXPECT_NE(request.find("#Search\""), std::string::npos);
    // The quotes in the criteria must be escaped as &quot; because they travel inside XML. The
    // whole run of elements is compared, which fixes their order as well.
    EXPECT_NE(request.find("<ContainerID>0</ContainerID><SearchCriteria>upnp:class = &quot;x&quot;</SearchCriteria>"
                           "<Filter>*</Filter><StartingIndex>5</StartingIndex><RequestedCount>0</RequestedCount>"
                           "<SortCriteria>+dc:title</SortCriteria>"),
              std::string::npos)
        << request;
}

// Jobs waiting on a server that never answers end when the control point stops, and
// again when it is destroyed while running.
TEST_F(ControlPoint, StopAndDestructionWhileJobsWait) {
    // This answer makes the server record the request and then stay silent with the connection
    // open, so a job on it ends just when the control point ends it.
    server.Set("/silent", ScriptedAnswer{"", false, true});
    // The second round shows that a restarted control point takes new jobs and can be stopped
    // under load again.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(point->SendContentDirectoryRequest(server.Url("/silent").c_str(), "0", nullptr, nullptr, 0, 0,
                                                         nullptr, 0, 0),
                      0);
        ASSERT_EQ(point->InvokeAction(nullptr, server.Url("/silent").c_str(), kAvTransport, "Play", nullptr, 0), 0);
        // Waits until the server holds all the requests, so that Stop meets jobs waiting for an
        // answer and not jobs still connecting. The server's list is not cleared between rounds: 4
        // requests after the first, 8 after the second.
        ASSERT_TRUE(WaitUntil([&] { return server.Requests().size() == 4u * (round + 1); }));
        EXPECT_EQ(point->GetConnectionCount(), 4u);
        // Stop runs on another thread so that the test can put a limit of 20 seconds on it.
        auto stopped = std::async(std::launch::async, [&] { return point->Stop(); });
        ASSERT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_EQ(stopped.get(), 0);
        EXPECT_EQ(point->GetConnectionCount(), 0u);
        // Stopping twice, and starting twice below, must both succeed without effect on the second
        // call.
        EXPECT_EQ(point->Stop(), 0);
        ASSERT_EQ(point->Start(), 0);
        ASSERT_EQ(point->Start(), 0);
    }
    // Jobs cut off by Stop report nothing to the listener, neither a result nor a failure.
    EXPECT_EQ(listener.Count(), 0u);
    // Running, with jobs in flight, and one made while stopped: the destructor ends all.
    ASSERT_EQ(point->SendContentDirectoryRequest(server.Url("/silent").c_str(), "0", nullptr, nullptr, 0, 0, nullptr,
                                                 0, 0),
              0);
    // Two rounds of 4 requests, plus the one just sent.
    ASSERT_TRUE(WaitUntil([&] { return server.Requests().size() == 9u; }));
    auto released = std::async(std::launch::async, [&] { return point->Release(); });
    ASSERT_EQ(released.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // A count of 0 means this was the last reference, so the destructor has run and has ended the
    // waiting job.
    EXPECT_EQ(released.get(), 0);
    // The object is gone; clearing the pointer keeps it from being used after this test body.
    point = nullptr;
}

// An action is accepted while the control point is stopped, whereas a Browse is refused then. Such
// a job starts after Stop has done its work, so the destructor has to end it.
TEST_F(ControlPoint, ActionsStartedWhileStoppedEndWithTheObject) {
    server.Set("/silent", ScriptedAnswer{"", false, true});
    ASSERT_EQ(point->Stop(), 0);
    ASSERT_EQ(point->InvokeAction(nullptr, server.Url("/silent").c_str(), kAvTransport, "Play", nullptr, 0), 0);
    // Shows that the action really went out, so Release meets a job in the middle of its wait.
    ASSERT_TRUE(WaitUntil([&] { return server.Requests().size() == 1u; }));
    auto released = std::async(std::launch::async, [&] { return point->Release(); });
    ASSERT_EQ(released.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    point = nullptr;
}

// While stopped, Browse, the renderer walk and the synchronous Browse return -6. The stopped state
// is tested before the arguments, since a null URL gives -6 as well. InvokeAction, which may run
// while stopped, answers a null URL or service type with -7.
TEST_F(ControlPoint, RequestsOfAStoppedControlPointAreRefused) {
    ASSERT_EQ(point->Stop(), 0);
    IUpnpContentObject* object = nullptr;
    EXPECT_EQ(point->SendContentDirectoryRequest("http://127.0.0.1:1/", "0", nullptr, nullptr, 0, 0, nullptr, 0, 0), -6);
    EXPECT_EQ(point->SendContentDirectoryRequest(nullptr, "0", nullptr, nullptr, 0, 0, nullptr, 0, 0), -6);
    EXPECT_EQ(point->RequestRendererDescriptions(nullptr, 0, 0), -6);
    EXPECT_EQ(point->SendRequestAndWait("http://127.0.0.1:1/", "0", &object), -6);
    EXPECT_EQ(point->InvokeAction(nullptr, nullptr, kAvTransport, "Play", nullptr, 0), -7);
    EXPECT_EQ(point->InvokeAction(nullptr, "http://127.0.0.1:1/", nullptr, "Play", nullptr, 0), -7);
    EXPECT_EQ(point->Subscribe(nullptr, 1), -7);
    EXPECT_EQ(point->Unsubscribe(nullptr, 0), -7);
    ASSERT_EQ(point->Start(), 0);
    // Once running, the same call reports a missing URL or a missing out pointer as -1 and no
    // longer as -6.
    EXPECT_EQ(point->SendRequestAndWait(nullptr, "0", &object), -1);
    EXPECT_EQ(point->SendRequestAndWait("http://127.0.0.1:1/", "0", nullptr), -1);
    // Nothing listens on port 1: the connection fails and the caller gets -1.
    object = reinterpret_cast<IUpnpContentObject*>(1);
    EXPECT_EQ(point->SendRequestAndWait("http://127.0.0.1:1/ctl", "0", &object), -1);
    EXPECT_EQ(object, nullptr);
    // A URL whose path would add a header is never sent.
    EXPECT_EQ(point->InvokeAction(nullptr, (server.Url("/a") + "\r\nX: y").c_str(), kAvTransport, "Play", nullptr, 0),
              0);
    // InvokeAction has returned 0 for the refused URL, so the refusal shows just in what reaches
    // the server. The jobs must have ended first, or an empty list would prove nothing.
    ASSERT_TRUE(JobsEnded());
    EXPECT_TRUE(server.Requests().empty());
    // A timeout of 10 is raised to 30, while 45 is kept as given; the idle timeout follows the
    // subscription timeout.
    point->SetSubscriptionTimeout(10);
    EXPECT_EQ(point->GetIdleTimeout(), 30u);
    point->SetSubscriptionTimeout(45);
    EXPECT_EQ(point->GetIdleTimeout(), 45u);
    // The same text goes out as User-Agent, so a change to it also breaks the request texts
    // compared elsewhere in these tests.
    EXPECT_STREQ(point->GetServerString(), "Win/OSX/*nix [32/64], UPnP/1.0, Quorvan Control Point/9.8.11.2814");
}

TEST_F(ControlPoint, DeviceNotificationsAndTheDiscoverersRecords) {
    server.Set("/silent.xml", ScriptedAnswer{"", false, true});
    // Nothing known yet: code 2 with no data, at once.
    int context = 0;
    // Without a control URL the request is meant for the known servers. The event is read with no
    // wait in between, so it has to be delivered before the call returns.
    ASSERT_EQ(point->SendContentDirectoryRequest(nullptr, nullptr, nullptr, nullptr, 0, 0, &context, 0, 0), 0);
    Events events = listener.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(Codes(events), "2:0:(null):\n");
    EXPECT_EQ(events[0].size, 0u);
    // A byebye reaches the listeners and fetches nothing; two alives of one server
    // while the first fetch waits fetch once; another kind of device is not fetched.
    FakeDevice gone(UPNP_DEVICE_KIND_MEDIA_SERVER, {server.Url("/silent.xml")}, {0});
    // Has to be set before the announcement, as it is what makes this a byebye.
    gone.state = 1;
    discoverer.Announce(&gone);
    // Two locations, of which the first is to be fetched: /second.xml must not appear among the
    // requests. The same holds for the renderer and /r2.xml.
    FakeDevice alive(UPNP_DEVICE_KIND_MEDIA_SERVER, {server.Url("/silent.xml"), server.Url("/second.xml")}, {1, 0});
    discoverer.Announce(&alive);
    discoverer.Announce(&alive);
    FakeDevice other(UPNP_DEVICE_KIND_OTHER, {server.Url("/other.xml")}, {5});
    discoverer.Announce(&other);
    FakeDevice renderer(UPNP_DEVICE_KIND_MEDIA_RENDERER, {server.Url("/r1.xml"), server.Url("/r2.xml")}, {1, 3});
    discoverer.Announce(&renderer);
    ASSERT_TRUE(WaitUntil([&] { return server.Requests().size() >= 2u; }));
    // The fetch of /r1.xml must be over before the walk below, because a device whose fetch is
    // still in flight is skipped. The one connection left is the fetch waiting on /silent.xml.
    ASSERT_TRUE(WaitUntil([&] { return point->GetConnectionCount() == 1u; }));
    // The 1 is the empty event from the start, the 5 are the announcements: the byebye, the two
    // alives, the other device and the renderer. Devices that are not fetched are still reported.
    EXPECT_EQ(listener.Count(), 1u + 5u);
    // The walk over the discoverer's devices (inside its lock): one fetch per device of
    // the wanted kind, at its first location, none for one already in flight.
    ASSERT_EQ(point->SendContentDirectoryRequest(nullptr, nullptr, nullptr, nullptr, 0, 0, &context, 0, 0), 0);
    ASSERT_EQ(point->RequestRendererDescriptions(&context, 0, 0), 0);
    // Two requests came from the announcements and two more come from the walks, one for the
    // servers and one for the renderers.
    ASSERT_TRUE(WaitUntil([&] { return server.Requests().size() == 4u; }));
    std::vector<std::string> lines;
    // Keeps the request line alone, as the headers do not matter here. The jobs run side by side
    // and may arrive in any order, hence the sort.
    for (const std::string& r : server.Requests()) lines.push_back(r.substr(0, r.find("\r\n")));
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"GET /r1.xml HTTP/1.1", "GET /r1.xml HTTP/1.1", "GET /silent.xml HTTP/1.1",
                                               "GET /silent.xml HTTP/1.1"}));
    // Ends the fetches that still wait on /silent.xml before the local devices go out of scope.
    EXPECT_EQ(point->Stop(), 0);
}

TEST_F(ControlPoint, AcceptedNotifyConnectionsAreCappedAndAnswered) {
    const sockaddr* local = point->GetListenerAddress(false);
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(point->GetListenerAddress(true), nullptr);  // an IPv4 bind address makes no IPv6 listener
    // The address is stored in network byte order; it is converted here and back again for connect
    // below.
    const uint16_t port = ntohs(reinterpret_cast<const sockaddr_in*>(local)->sin_port);
    std::vector<int> clients;
    // Opens 16 connections more than the cap. Each connect can succeed because the kernel
    // completes the handshake before the listener accepts it.
    for (uint32_t i = 0; i < CUpnpControlPoint::kMaxAcceptedConnections + 16; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        clients.push_back(fd);
    }
    // The count must reach the cap exactly: fewer would mean that connections were turned away too
    // soon.
    ASSERT_TRUE(WaitUntil([&] { return point->GetConnectionCount() == CUpnpControlPoint::kMaxAcceptedConnections; }));
    // The first connection's NOTIFY names no subscription of ours: 412.
    const std::string notify =
        "NOTIFY /x HTTP/1.1\r\nHOST: 127.0.0.1\r\nNT: upnp:event\r\nNTS: upnp:propchange\r\nSID: uuid:nobody\r\n"
        "SEQ: 0\r\nContent-Length: 0\r\n\r\n";
    // Uses the first connection, which is the first in line to be accepted. With MSG_NOSIGNAL a
    // peer that has closed gives an error here and not a SIGPIPE that would end the whole test
    // program.
    ASSERT_EQ(send(clients[0], notify.data(), notify.size(), MSG_NOSIGNAL), static_cast<ssize_t>(notify.size()));
    // Zeroed, and recv is given one byte less than its size, so the text is terminated however
    // much arrives.
    char answer[256] = {};
    timeval limit{5, 0};
    // Turns a NOTIFY left unanswered into a failed check after 5 seconds where recv would
    // otherwise block.
    setsockopt(clients[0], SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ASSERT_GT(recv(clients[0], answer, sizeof answer - 1, 0), 0);
    EXPECT_EQ(std::string(answer).rfind("HTTP/1.1 412 ", 0), 0u) << answer;
    // Not an equality: the answered connection may have gone, and its place may or may not have
    // been taken by a waiting one.
    EXPECT_LE(point->GetConnectionCount(), CUpnpControlPoint::kMaxAcceptedConnections);
    // With the client ends closed the accepted connections can finish, which the wait for the jobs
    // depends on.
    for (int fd : clients) close(fd);
    ASSERT_TRUE(JobsEnded());
    // A NOTIFY for an unknown subscription is answered to its sender and not passed on.
    EXPECT_EQ(listener.Count(), 0u);
}

TEST(ControlPointExport, NeedsADiscovererAndRegistersWithIt) {
    // Without a discoverer there is nothing to register with, and the export returns null.
    EXPECT_EQ(GetUpnpControlPointInterface(&CountingHost::Api, nullptr), nullptr);
    FakeDiscoverer discoverer;
    IUpnpControlPoint* point = GetUpnpControlPointInterface(&CountingHost::Api, &discoverer);
    ASSERT_NE(point, nullptr);
    ASSERT_EQ(discoverer.listeners.size(), 1u);
    EXPECT_EQ(discoverer.listeners[0]->GetConsumerType(), UPNP_CONSUMER_CONTROL_POINT);
    EXPECT_EQ(point->Stop(), 0);
    // An IPv6 literal makes the IPv6 listener alone.
    if (point->Init("::1", 0) == 0) {
        // Checked just when Init succeeds, since a machine without IPv6 cannot bind ::1.
        EXPECT_EQ(static_cast<CUpnpControlPoint*>(point)->GetListenerAddress(false), nullptr);
    }
    // A null address brings the IPv4 listener back, so a repeated Init replaces what the previous
    // one had set up.
    EXPECT_EQ(point->Init(nullptr, 0), 0);
    EXPECT_NE(static_cast<CUpnpControlPoint*>(point)->GetListenerAddress(false), nullptr);
    // An address that cannot be parsed gives -2, and the object can still be released normally
    // afterwards.
    EXPECT_EQ(point->Init("300.1.1.1", 0), -2);
    EXPECT_EQ(point->Release(), 0);
    // Releasing must take the control point off the discoverer's list, or the discoverer would
    // later call a destroyed listener.
    EXPECT_TRUE(discoverer.listeners.empty());
}

TEST(ControlPointRequests, HostHeadersAndRefusedTexts) {
    char out[64];
    // Port 80 is left out as the HTTP default, an IPv6 literal gets brackets, and its zone,
    // numeric or by name, is dropped since it means something on this machine alone. So
    // "fe80::1%eth0" with port 49152 becomes "[fe80::1]:49152".
    const struct {
        const char* host;
        uint16_t port;
        const char* value;
    } cases[] = {{"10.0.0.1", 80, "10.0.0.1"},       {"10.0.0.1", 8200, "10.0.0.1:8200"},
                 {"fe80::1%3", 80, "[fe80::1]"},      {"fe80::1%eth0", 49152, "[fe80::1]:49152"},
                 {"name.example", 81, "name.example:81"}};
    for (const auto& c : cases) {
        ASSERT_TRUE(FormatHostHeader(c.host, c.port, out, sizeof out));
        EXPECT_STREQ(out, c.value);
    }
    EXPECT_FALSE(FormatHostHeader("10.0.0.1", 8200, out, 8));
    const HostMemory memory = HostMemory::Runtime();
    // The zone is dropped from Host here too, while the query stays part of the request target.
    auto request = BuildDescriptionRequest(memory, "http://[fe80::1%4]/d.xml?x=1", "UA");
    ASSERT_TRUE(request);
    EXPECT_STREQ(request.get(), "GET /d.xml?x=1 HTTP/1.1\r\nHost: [fe80::1]\r\nConnection: Close\r\nUser-Agent: UA\r\n\r\n");
    // A space in the path would split the request line, and a line break in the path or the user
    // agent would start a new header. The builder gives no request at all for these.
    EXPECT_FALSE(BuildDescriptionRequest(memory, "http://10.0.0.1/a b", "UA"));
    EXPECT_FALSE(BuildDescriptionRequest(memory, "http://10.0.0.1/a\r\nX: 1", "UA"));
    EXPECT_FALSE(BuildDescriptionRequest(memory, "http://10.0.0.1/a", "U\r\nA"));
    // A quote in the service type would close the quoted SOAPACTION value early, and a space in
    // the action name would not make a valid element name.
    EXPECT_FALSE(BuildSoapActionRequest(memory, "http://10.0.0.1/a", "UA", "urn:x\"y", "Play", nullptr, 0));
    EXPECT_FALSE(BuildSoapActionRequest(memory, "http://10.0.0.1/a", "UA", kAvTransport, "Pl ay", nullptr, 0));
    // A NULL value is an empty element; a NULL name is left out.
    char a[] = "InstanceID", zero[] = "0", b[] = "Speed";
    // Three pairs go in and two elements come out: InstanceID with 0 and an empty Speed. The
    // middle pair vanishes even though it has a value.
    const UpnpNameValuePair arguments[] = {{a, zero}, {nullptr, zero}, {b, nullptr}};
    request = BuildSoapActionRequest(memory, "http://10.0.0.1:49152/ctl", "UA", kAvTransport, "Play", arguments, 3);
    ASSERT_TRUE(request);
    const std::string text = request.get();
    EXPECT_EQ(text.rfind("POST /ctl HTTP/1.1\r\nHost: 10.0.0.1:49152\r\nUser-Agent: UA\r\nContent-Length: ", 0), 0u);
    EXPECT_NE(text.find("SOAPACTION: \"urn:schemas-upnp-org:service:AVTransport:1#Play\"\r\n\r\n<?xml"),
              std::string::npos);
    EXPECT_NE(text.find("<u:Play xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\"><InstanceID>0</InstanceID>"
                        "<Speed/></u:Play>"),
              std::string::npos)
        << text;
    // Skips the 4 bytes of the blank line that ends the headers, which gives the offset of the
    // body.
    const size_t body = text.find("\r\n\r\n") + 4;
    // The 16 is the length of "Content-Length: ". stoul stops at the carriage return after the
    // digits.
    const size_t length = std::stoul(text.substr(text.find("Content-Length: ") + 16));
    EXPECT_EQ(text.size() - body, length);
}

}  // namespace

namespace {

// The whole bytes of every kind of request, as a publisher or a ContentDirectory reads
// them: the GENA HOST always with its port, a renewal without CALLBACK or NT.
TEST(ControlPointRequests, GoldenRequestBytes) {
    const HostMemory memory = HostMemory::Runtime();
    const char ua[] = "Win/OSX/*nix [32/64], UPnP/1.0, Quorvan Control Point/9.8.11.2814";
    // A fixed date handed to the GENA builder, so the expected bytes do not depend on the clock.
    const char date[] = "Sat, 19 Dec 2026 08:00:00 GMT";
    char instance[] = "InstanceID", zero[] = "0", uri[] = "CurrentURI", media[] = "http://10.0.0.9/a?b=1&c=2",
         meta[] = "CurrentURIMetaData";
    // Covers escaping and the empty element in one request: the & in the URL must come out as
    // &amp; and the null metadata as <CurrentURIMetaData/>.
    const UpnpNameValuePair arguments[] = {{instance, zero}, {uri, media}, {meta, nullptr}};
    // The Content-Length values are written out by hand and must be updated with any change to a
    // body. A missing sort order gives an open and close tag pair, unlike a null action argument.
    // Unsubscribe is handed the timeout of 30 as well, yet sends no TIMEOUT line.
    const struct {
        const char* name;
        HostBuffer<char> built;
        const char* expected;
    } cases[] = {
        {"Browse",
         BuildContentDirectoryRequest(memory, "http://10.0.0.2:8200/ctl/cds", ua, {"64$3", nullptr, nullptr, 0, 25, true}),
         "POST /ctl/cds HTTP/1.1\r\n"
         "Host: 10.0.0.2:8200\r\n"
         "User-Agent: Win/OSX/*nix [32/64], UPnP/1.0, Quorvan Control Point/9.8.11.2814\r\n"
         "Content-Length: 457\r\n"
         "Content-Type: text/xml; charset=\"utf-8\"\r\n"
         "Connection: Close\r\n"
         "Cache-Control: no-cache\r\n"
         "Pragma: no-cache\r\n"
         "SOAPACTION: \"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"\r\n"
         "\r\n"
         "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
         "\n<s:Envelope s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" xmlns:s=\"http://schemas"
         ".xmlsoap.org/soap/envelope/\"><s:Body>"
         "<u:Browse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\"><ObjectID>64$3</ObjectID>"
         "<BrowseFlag>BrowseDirectChildren</BrowseFlag><Filter>*</Filter><StartingIndex>0</StartingIndex>"
         "<RequestedCount>25</RequestedCount><SortCriteria></SortCriteria></u:Browse></s:Body></s:Envelope>\n"},
        {"Search",
         BuildContentDirectoryRequest(memory, "http://[fe80::2%3]/ctl/cds", ua,
                                      {nullptr, "upnp:class derivedfrom \"object.item.audioItem\"", "+dc:title", 10, 5,
                                       true}),
         "POST /ctl/cds HTTP/1.1\r\n"
         "Host: [fe80::2]\r\n"
         "User-Agent: Win/OSX/*nix [32/64], UPnP/1.0, Quorvan Control Point/9.8.11.2814\r\n"
         "Content-Length: 513\r\n"
         "Content-Type: text/xml; charset=\"utf-8\"\r\n"
         "Connection: Close\r\n"
         "Cache-Control: no-cache\r\n"
         "Pragma: no-cache\r\n"
         "SOAPACTION: \"urn:schemas-upnp-org:service:ContentDirectory:1#Search\"\r\n"
         "\r\n"
         "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
         "\n<s:Envelope s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" xmlns:s=\"http://schemas"
         ".xmlsoap.org/soap/envelope/\"><s:Body>"
         "<u:Search xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\"><ContainerID>0</ContainerID>"
         "<SearchCriteria>upnp:class derivedfrom &quot;object.item.audioItem&quot;</SearchCriteria><Filter>"
         "*</Filter><StartingIndex>10</StartingIndex><RequestedCount>5</RequestedCount><SortCriteria>"
         "+dc:title</SortCriteria></u:Search></s:Body></s:Envelope>\n"},
        {"Action", BuildSoapActionRequest(memory, "http://10.0.0.3:49152/avt/ctl", ua, kAvTransport, "SetAVTransportURI",
                                          arguments, 3),
         "POST /avt/ctl HTTP/1.1\r\n"
         "Host: 10.0.0.3:49152\r\n"
         "User-Agent: Win/OSX/*nix [32/64], UPnP/1.0, Quorvan Control Point/9.8.11.2814\r\n"
         "Content-Length: 391\r\n"
         "Content-Type: text/xml; charset=\"utf-8\"\r\n"
         "Connection: Close\r\n"
         "Cache-Control: no-cache\r\n"
         "Pragma: no-cache\r\n"
         "SOAPACTION: \"urn:schemas-upnp-org:service:AVTransport:1#SetAVTransportURI\"\r\n"
         "\r\n"
         "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
         "\n<s:Envelope s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" xmlns:s=\"http://schemas"
         ".xmlsoap.org/soap/envelope/\"><s:Body>"
         "<u:SetAVTransportURI xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\"><InstanceID>"
         "0</InstanceID><CurrentURI>http://10.0.0.9/a?b=1&amp;c=2</CurrentURI><CurrentURIMetaData/>"
         "</u:SetAVTransportURI></s:Body></s:Envelope>\n"},
        {"Subscribe",
         BuildGenaRequest(memory,
                          {GenaRequest::kSubscribe, "http://10.0.0.3/avt/evt", "http://10.0.0.1:40000/0123456789abcdef0123456789abcdef",
                           nullptr, 30, date},
                          ua),
         "SUBSCRIBE /avt/evt HTTP/1.1\r\n"
         "HOST: 10.0.0.3:80\r\n"
         "CALLBACK: <http://10.0.0.1:40000/0123456789abcdef0123456789abcdef>\r\n"
         "NT: upnp:event\r\n"
         "TIMEOUT: Second-30\r\n"
         "DATE: Sat, 19 Dec 2026 08:00:00 GMT\r\n"
         "User-Agent: Win/OSX/*nix [32/64], UPnP/1.0, Quorvan Control Point/9.8.11.2814\r\n"
         "Connection: Close\r\n"
         "\r\n"},
        {"Renewal",
         BuildGenaRequest(memory, {GenaRequest::kRenew, "http://[fe80::3%2]:49152/avt/evt", nullptr,
                                   "uuid:6bd1a7f2-0000-4000-8000-000000000001", 30, date},
                          ua),
         "SUBSCRIBE /avt/evt HTTP/1.1\r\n"
         "HOST: [fe80::3]:49152\r\n"
         "SID: uuid:6bd1a7f2-0000-4000-8000-000000000001\r\n"
         "TIMEOUT: Second-30\r\n"
         "DATE: Sat, 19 Dec 2026 08:00:00 GMT\r\n"
         "User-Agent: Win/OSX/*nix [32/64], UPnP/1.0, Quorvan Control Point/9.8.11.2814\r\n"
         "Connection: Close\r\n"
         "\r\n"},
        {"Unsubscribe",
         BuildGenaRequest(memory, {GenaRequest::kUnsubscribe, "http://10.0.0.3:49152/avt/evt", nullptr,
                                   "uuid:6bd1a7f2-0000-4000-8000-000000000001", 30, date},
                          ua),
         "UNSUBSCRIBE /avt/evt HTTP/1.1\r\n"
         "HOST: 10.0.0.3:49152\r\n"
         "SID: uuid:6bd1a7f2-0000-4000-8000-000000000001\r\n"
         "DATE: Sat, 19 Dec 2026 08:00:00 GMT\r\n"
         "User-Agent: Win/OSX/*nix [32/64], UPnP/1.0, Quorvan Control Point/9.8.11.2814\r\n"
         "Connection: Close\r\n"
         "\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Stops before a null buffer would be turned into a string, which a refused request would
        // give.
        ASSERT_TRUE(c.built);
        const std::string text = c.built.get();
        EXPECT_EQ(text, c.expected);
        const size_t length = text.find("Content-Length: ");
        // The three GENA requests have no body and no such header, so they skip this check.
        if (length != std::string::npos) {
            // Compares the header with the bytes that really follow the blank line. The comparison
            // above would also pass if the builder and the expected text shared the same wrong
            // number.
            EXPECT_EQ(std::stoul(text.substr(length + 16)), text.size() - text.find("\r\n\r\n") - 4);
        }
    }
}

}  // namespace
