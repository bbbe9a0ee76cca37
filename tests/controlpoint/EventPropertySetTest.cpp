// Property sets of NOTIFY bodies into event variables: plain variables with their
// attributes, LastChange documents (escaped, or put in as elements) opened into their
// InstanceID elements and the variables inside, names in any letter case and with any
// prefix; what is no property set gives nothing; every cut of a body is read without
// reading past it; nothing is left in the host's memory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ControlPointDoubles.h"
#include "UpnpStackApi.h"
#include "controlpoint/EventPropertySet.h"
#include "support/CountingHost.h"

using Quorvan::Nevrasca::UpnpStack::UpnpXmlElement;

namespace {

const char kHead[] = "<?xml version=\"1.0\"?><e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\">";
const char kTail[] = "</e:propertyset>";
// A LastChange value as publishers escape it.
const char kEscapedEvent[] =
    "&lt;Event xmlns=&quot;urn:schemas-upnp-org:metadata-1-0/AVT/&quot;&gt;&lt;InstanceID val=&quot;0&quot;&gt;"
    "&lt;TransportState val=&quot;PLAYING&quot;/&gt;&lt;RelativeTimePosition val=&quot;0:00:05&quot;/&gt;"
    "&lt;/InstanceID&gt;&lt;/Event&gt;";

std::string Read(const std::string& body) {
    UpnpXmlElement* elements = reinterpret_cast<UpnpXmlElement*>(1);
    uint32_t count = 7;
    const HostMemory memory = HostMemory::From(&CountingHost::Api);
    ReadPropertySet(memory, body.data(), static_cast<uint32_t>(body.size()), &elements, &count);
    if (!elements) return count == 0 ? "(none)" : "(bad count)";
    const std::string text = DescribeEventVariables(elements, count);
    FreeEventVariables(memory, elements, count);
    return text;
}

std::string Set(const std::string& properties) { return kHead + properties + kTail; }

TEST(EventPropertySet, VariablesOfATableOfBodies) {
    PrepareUpnpStack(nullptr);
    CountingHost::Reset();
    CountingHost::OfferAll();
    const struct {
        const char* name;
        std::string body;
        const char* variables;
    } cases[] = {
        {"OneInstanceTwoVariables", Set(std::string("<e:property><LastChange>") + kEscapedEvent + "</LastChange></e:property>"),
         "InstanceID@val=0;TransportState@val=PLAYING;RelativeTimePosition@val=0:00:05;"},
        {"LastChangeFirst",
         Set(std::string("<e:property><LastChange>") + kEscapedEvent +
             "</LastChange></e:property><e:property><SystemUpdateID>9</SystemUpdateID></e:property>"),
         "InstanceID@val=0;TransportState@val=PLAYING;RelativeTimePosition@val=0:00:05;SystemUpdateID=9;"},
        {"PlainFirst",
         Set(std::string("<e:property><Volume channel=\"Master\">5</Volume></e:property><e:property><LastChange>") +
             kEscapedEvent + "</LastChange></e:property>"),
         "Volume@channel=Master=5;InstanceID@val=0;TransportState@val=PLAYING;RelativeTimePosition@val=0:00:05;"},
        {"EventAsElements",
         Set("<e:property><LastChange><Event><InstanceID val=\"1\"><Mute channel=\"Master\" val=\"1\"/>"
             "</InstanceID><InstanceID val=\"2\"/></Event></LastChange></e:property>"),
         "InstanceID@val=1;Mute@channel=Master@val=1;InstanceID@val=2;"},
        {"AnyCaseAndPrefix",
         "<x:PropertySet xmlns:x=\"urn:schemas-upnp-org:event-1-0\"><x:Property><x:A>1</x:A><B/>text<!-- c --></x:Property>"
         "<other><C>2</C></other></x:PropertySet>",
         "A=1;B;"},
        {"SeveralVariablesInOneProperty", Set("<e:property><A>1</A><B>2</B></e:property>"), "A=1;B=2;"},
        {"EscapedTextStaysText", Set("<e:property><Uri>http://h/a?b=1&amp;c=&lt;2&gt;</Uri></e:property>"),
         "Uri=http://h/a?b=1&c=<2>;"},
        {"LastChangeThatIsNoEvent", Set("<e:property><LastChange>&lt;Other/&gt;</LastChange><X>1</X></e:property>"),
         "X=1;"},
        {"LastChangeThatIsNoXml", Set("<e:property><LastChange>not xml</LastChange></e:property>"), "(none)"},
        {"LastChangeWithDoctype",
         Set("<e:property><LastChange>&lt;!DOCTYPE Event [&lt;!ENTITY a &quot;b&quot;&gt;]&gt;&lt;Event&gt;"
             "&lt;InstanceID val=&quot;&amp;a;&quot;/&gt;&lt;/Event&gt;</LastChange></e:property>"),
         "(none)"},
        {"Doctype", "<!DOCTYPE e:propertyset [<!ENTITY a \"b\">]>" + Set("<e:property><A>&a;</A></e:property>"), "(none)"},
        {"OtherRoot", "<propertysets><property><A>1</A></property></propertysets>", "(none)"},
        {"EmptySet", Set(""), "(none)"},
        {"Empty", "", "(none)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Read(c.body), c.variables);
        // Every cut of the body is read within its length (the sanitizers watch).
        for (size_t cut = 0; cut < c.body.size(); ++cut) Read(c.body.substr(0, cut));
    }
    EXPECT_EQ(CountingHost::Get().live.load(), 0);
}

}  // namespace
