/*
 * Builds the inputs the media tests give to the stack and picks values out of what comes back. A
 * protocol record keeps its texts in owned strings and shows them as a plain struct of pointers
 * into those strings. The request helpers put SOAP and GENA messages together as text and leave
 * the exchange to HttpExchange. ElementText reads an answer by string search, with no XML parser.
 * Database objects are added through the database's own interface, from arrays that live just for
 * the call.
 */
#include "MediaTestSupport.h"

#include "support/DeviceDoubles.h"

using namespace Quorvan::Nevrasca::UpnpStack;

const char kMediaServerDeviceTemplate[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<root xmlns=\"urn:schemas-upnp-org:device-1-0\"><specVersion><major>1</major><minor>0</minor></specVersion>"
    "<device><deviceType>${DEVICE_TYPE}</deviceType><friendlyName>Media on ${HOSTNAME}</friendlyName>"
    "<manufacturer>Quorvan</manufacturer><modelName>Quorvan Media Server</modelName>"
    "<UDN>uuid:${DEVICE_UUID}</UDN><serviceList>${SERVICES}</serviceList></device></root>\n";
const char kMediaServiceTemplate[] =
    "<service><serviceType>${SERVICE_TYPE}</serviceType><serviceId>${SERVICE_ID}</serviceId>"
    "<SCPDURL>${SERVICE_DESCRIPTION_URI}</SCPDURL><controlURL>${SERVICE_CONTROL_URI}</controlURL>"
    "<eventSubURL>${SERVICE_EVENT_URI}</eventSubURL></service>";

ProtocolRecord::ProtocolRecord(const char* protocol, const char* network, const char* additionalInfo,
                               const std::vector<Format>& formats)
    : m_protocol(From(protocol)), m_network(From(network)), m_additionalInfo(From(additionalInfo)) {
    for (const Format& f : formats) m_formatTexts.emplace_back(From(f.mime), From(f.info));
    Build();
}

ProtocolRecord::ProtocolRecord(const ProtocolRecord& other)
    : m_protocol(other.m_protocol),
      m_network(other.m_network),
      m_additionalInfo(other.m_additionalInfo),
      m_formatTexts(other.m_formatTexts) {
    // The copied strings have their own buffers, so the pointers are made anew; a copied m_record
    // would still point into other.
    Build();
}

void ProtocolRecord::Build() {
    m_record.protocol = At(m_protocol);
    m_record.network = At(m_network);
    m_record.additionalInfo = At(m_additionalInfo);
    m_formats.clear();
    // m_formats is filled completely before its data() is taken below, because push_back may move
    // the array.
    for (auto& f : m_formatTexts) m_formats.push_back({At(f.first), At(f.second)});
    m_record.formats = m_formats.empty() ? nullptr : m_formats.data();
    m_record.formatCount = static_cast<uint32_t>(m_formats.size());
}

std::string PostAction(uint16_t port, const std::string& controlPath, const std::string& serviceType,
                       const std::string& action, const std::string& arguments, const std::string& soapAction) {
    const std::string body =
        "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" + action + " xmlns:u=\"" +
        serviceType + "\">" + arguments + "</u:" + action + "></s:Body></s:Envelope>";
    // "-" derives the header from the same type and action as the body. Other non-empty text is
    // sent in quotes as it stands, so header and body can disagree.
    const std::string header = soapAction == "-" ? "SOAPACTION: \"" + serviceType + "#" + action + "\"\r\n"
                               : soapAction.empty() ? std::string()
                                                    : "SOAPACTION: \"" + soapAction + "\"\r\n";
    return HttpExchange(port, "POST " + controlPath + " HTTP/1.1\r\nHOST: 127.0.0.1\r\n"
                              "CONTENT-TYPE: text/xml; charset=\"utf-8\"\r\n" + header +
                                  "CONTENT-LENGTH: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

std::string SubscribeTo(uint16_t port, const std::string& eventPath, const std::string& callback) {
    // The callback goes in unchanged, so the caller supplies the angle brackets GENA wants around
    // the URL.
    return HttpExchange(port, "SUBSCRIBE " + eventPath + " HTTP/1.1\r\nHOST: 127.0.0.1\r\nCALLBACK: " + callback +
                                  "\r\nNT: upnp:event\r\nTIMEOUT: Second-1800\r\n\r\n");
}

std::string ElementText(const std::string& document, const std::string& name) {
    const std::string open = "<" + name + ">";
    const size_t start = document.find(open);
    // A self-closed element counts as present and empty. The match is exact: a start tag with
    // attributes is not found.
    if (start == std::string::npos) return document.find("<" + name + "/>") != std::string::npos ? "" : "(none)";
    const size_t end = document.find("</" + name + ">", start);
    if (end == std::string::npos) return "(none)";
    return document.substr(start + open.size(), end - start - open.size());
}

std::string AddDatabaseObject(IUpnpDatabase* database, const std::string& parent,
                              const std::vector<std::pair<std::string, std::string>>& elements,
                              const char* protocolInfo) {
    // One pair serves each "res" element. It and the strings in elements must stay alive until
    // AddObject returns, as the records hold only pointers.
    std::vector<UpnpNameValuePair> pairs(1, {const_cast<char*>("res@protocolInfo"), const_cast<char*>(protocolInfo)});
    std::vector<UpnpXmlElement> records;
    for (const auto& e : elements) {
        const bool res = e.first == "res";
        records.push_back({const_cast<char*>(e.first.c_str()), const_cast<char*>(e.second.c_str()),
                           res ? pairs.data() : nullptr, res ? 1u : 0u});
    }
    IUpnpDatabaseObjectID* parentId = database->CreateObjectID(parent.c_str());
    IUpnpDatabaseObjectID* id = nullptr;
    const int32_t added = database->AddObject(parentId, records.data(), static_cast<int32_t>(records.size()), &id, 0);
    parentId->Release();
    EXPECT_EQ(added, 0);
    // EXPECT_EQ does not leave the function, so a failed add reaches this line and must not use a
    // null id.
    if (!id) return "";
    // The text is copied before the release, which may free the id and its string.
    const std::string text = id->GetString();
    id->Release();
    return text;
}
