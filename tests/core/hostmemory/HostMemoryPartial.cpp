// With only some of the six memory functions, neither the XML library nor the database
// engine is switched to the host: all or nothing.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <sqlite3.h>

#include "UpnpStackApi.h"
#include "support/CountingHost.h"

TEST(HostMemoryPartial, LibrariesKeepTheirOwnAllocators) {
    CountingHost::Reset();
    CountingHost::Offer({"malloc", "free", "realloc", "strdup", "size"});  // no "roundup"
    PrepareUpnpStack(&CountingHost::Api);

    const char doc[] = "<root><a x='1'>text</a></root>";
    xmlDocPtr xml = xmlReadMemory(doc, sizeof doc - 1, "mem.xml", nullptr, XML_PARSE_NONET);
    ASSERT_NE(xml, nullptr);
    xmlFreeDoc(xml);

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(a TEXT);", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    auto& c = CountingHost::Get();
    EXPECT_EQ(c.mallocs + c.reallocs + c.strdups + c.sizes + c.roundups, 0);
    CleanupUpnpStack();
}
