// With all six memory functions, the XML library and the database engine allocate
// through the host.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <sqlite3.h>

#include "UpnpStackApi.h"
#include "support/CountingHost.h"

// Each library is put to work after the stack is prepared and compared with a count taken just
// before, so setup allocations cannot satisfy the checks.
TEST(HostMemoryAll, XmlAndDatabaseAllocateThroughTheHost) {
    CountingHost::Reset();
    PrepareUpnpStack(&CountingHost::Api);
    auto& c = CountingHost::Get();

    // Summed because the parser may obtain memory through any of the three.
    const long mallocsBeforeXml = c.mallocs + c.reallocs + c.strdups;
    const char doc[] = "<root><a x='1'>text</a><b/></root>";
    xmlDocPtr xml = xmlReadMemory(doc, sizeof doc - 1, "mem.xml", nullptr, XML_PARSE_NONET);
    ASSERT_NE(xml, nullptr);
    EXPECT_GT(c.mallocs + c.reallocs + c.strdups, mallocsBeforeXml);
    xmlFreeDoc(xml);

    const long mallocsBeforeDb = c.mallocs.load();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(a TEXT); INSERT INTO t VALUES('x');", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    EXPECT_GT(c.mallocs.load(), mallocsBeforeDb);
    // No baseline is taken here: a single size or roundup call since Reset is enough.
    EXPECT_GT(c.sizes.load() + c.roundups.load(), 0);
    sqlite3_close(db);

    CleanupUpnpStack();
}
