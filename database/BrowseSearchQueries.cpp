#include "database/BrowseSearchQueries.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "database/CSqlText.h"
#include "database/SqlExecution.h"

using Quorvan::Nevrasca::UpnpStack::UpnpNameValuePair;

namespace {
using Memory = CQVStdAllocator<char>;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool EqualsNoCase(const SqlString& text, const char* word) {
    size_t i = 0;
    for (; i < text.size() && word[i]; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i]) return false;
    }
    return i == text.size() && !word[i];
}

bool IsWord(const CriteriaToken& token, const char* word) { return !token.quoted && token.text == word; }

SqlString Text(const Memory& memory, const char* text) { return SqlString(text, memory); }

SqlString Number(const Memory& memory, long long value) {
    char digits[24];
    std::snprintf(digits, sizeof digits, "%lld", value);
    return SqlString(digits, memory);
}

// A text the engine formatted, moved into the host's memory; a format that failed ran
// out of memory.
SqlString Formatted(const Memory& memory, char* text) {
    CSqlText owned(text);
    if (!owned.get()) throw std::bad_alloc();
    return SqlString(owned.get(), memory);
}

// A value as an SQL string literal; the one way client text enters a statement.
SqlString Quoted(const Memory& memory, const char* value) { return Formatted(memory, sqlite3_mprintf("%Q", value)); }

SqlString QuotedLike(const Memory& memory, const char* before, const SqlString& value, const char* after) {
    return Formatted(memory, sqlite3_mprintf("'%s%q%s'", before, value.c_str(), after));
}

SqlString Limit(const Memory& memory, int32_t start, int32_t requested) {
    if (start <= 0 && requested <= 0) return SqlString(memory);
    return " LIMIT " + Number(memory, start) + "," + Number(memory, requested == 0 ? -1 : requested);
}

// The node id as the only text that names it ("42", not "042" or "+42"): such ids may
// take the statements below, which compare node ids as numbers. Any other text keeps
// the comparison of its own text that it always had.
bool ParseCanonicalNodeId(const char* text, int64_t* node) {
    if (!ParseNodeId(text, node)) return false;
    char canonical[24];
    std::snprintf(canonical, sizeof canonical, "%lld", static_cast<long long>(*node));
    return std::strcmp(canonical, text) == 0;
}

enum class CompareKind { kTitle, kClass, kValue };

// The condition of one term from the fixed operator table; "1" (no restriction) for an
// operator the table does not hold, so the term keeps its place in the grouping.
SqlString Condition(const Memory& memory, CompareKind kind, const SqlString& column, const SqlString& op,
                    const SqlString& value) {
    static const char* const kComparisons[] = {"=", "!=", "<", "<=", ">", ">="};
    for (const char* comparison : kComparisons)
        if (op == comparison) return column + " " + comparison + " " + Quoted(memory, value.c_str());
    if (op == "contains") return column + " LIKE " + QuotedLike(memory, "%", value, "%");
    if (op == "doesNotContain") return column + " NOT LIKE " + QuotedLike(memory, "%", value, "%");
    if (op == "derivedfrom" && kind == CompareKind::kClass)
        return column + " LIKE " + QuotedLike(memory, "", value, "%");
    return Text(memory, "1");
}

const SearchAlias* FindAlias(const SqlVector<SearchAlias>* aliases, const SqlString& property) {
    if (!aliases) return nullptr;
    for (const SearchAlias& alias : *aliases)
        if (alias.property == property) return &alias;
    return nullptr;
}

// One recognised key of a sort criteria text.
struct SortKey {
    explicit SortKey(const Memory& memory) : name(memory) {}
    SqlString name;
    int64_t nameId = 0;
    bool descending = false;
};

// The keys of a sort criteria text in order: a key's first character is its direction
// ('-' descending), the rest up to the next ',' its property; a property the name table
// does not hold, or one named before, is passed over.
SqlVector<SortKey> ReadSortKeys(sqlite3* db, const Memory& memory, const char* sortCriteria) {
    SqlVector<SortKey> keys(memory);
    const char* p = sortCriteria;
    while (p && *p) {
        while (IsSpace(*p) || *p == ',') ++p;
        if (!*p) break;
        SortKey key(memory);
        key.descending = *p++ == '-';
        const char* end = std::strchr(p, ',');
        key.name = end ? SqlString(p, end, memory) : SqlString(p, memory);
        p = end ? end : p + key.name.size();
        if (QueryInt64f(db, &key.nameId, "select name_id from elem_attr_names where name = %Q;", key.name.c_str()) != 0)
            continue;
        bool named = false;
        for (const SortKey& earlier : keys) named = named || earlier.name == key.name;
        if (!named) keys.push_back(key);
    }
    return keys;
}

const char* Direction(const SortKey& key) { return key.descending ? " desc" : " asc"; }

// The smallest (ascending) or largest (descending) value of the key's property that the
// object has: the value an object with several of them is sorted by.
SqlString PropertyOrderValue(const Memory& memory, const SortKey& key, const char* objectColumn) {
    return Text(memory, key.descending ? "(select max(value)" : "(select min(value)") +
           " from dlna_element_attrib where dlna_object_id = " + objectColumn +
           " and name_id = " + Number(memory, key.nameId) + ")";
}

// select columnsHead [sort columns] rest, wrapped with the sort joins, the grouping and
// the order and paging terms: the general form, for filters the shapes below do not
// serve.
SqlString SortedPaged(const Memory& memory, const SqlString& columnsHead, const SqlString& rest,
                      const SqlVector<SortKey>& keys, int32_t start, int32_t requested, bool groupByObject,
                      const SqlVector<SearchAlias>* aliases) {
    SqlString columns(memory), joins(memory), orders(memory);
    bool grouped = groupByObject;
    SqlVector<SqlString> terms(memory);
    for (const SortKey& key : keys) {
        const SqlString k = Number(memory, static_cast<long long>(terms.size()));
        if (key.name == "dc:title") {
            terms.push_back(Text(memory, "fo1.dc_title"));
        } else if (const SearchAlias* alias = FindAlias(aliases, key.name)) {
            const SqlString a = "a" + Number(memory, alias->number);
            columns += ", " + a + (alias->isClass ? ".upnp_class" : ".value") + " as " + a + "_value";
            terms.push_back("fo1." + a + "_value");
        } else {
            // A property an object may have several times: the object is still listed once.
            columns += ", " + Number(memory, key.nameId) + " as order" + k;
            joins += " left join dlna_element_attrib ord" + k + " on (fo1.object_id = ord" + k +
                     ".dlna_object_id and fo1.order" + k + " = ord" + k + ".name_id)";
            terms.push_back("ord" + k + ".value");
            grouped = true;
        }
    }
    for (size_t i = 0; i < terms.size(); ++i) {
        // Inside a group, ascending keys order by the smallest value, descending ones by
        // the largest.
        const SortKey& key = keys[i];
        SqlString term = grouped ? (key.descending ? "max(" : "min(") + terms[i] + ")" : terms[i];
        orders += (i ? ", " : " ") + term + Direction(key);
    }
    const SqlString group = Text(memory, grouped ? " group by object_id" : "");
    const SqlString inner = columnsHead + columns + rest;
    if (terms.empty()) return inner + group + Limit(memory, start, requested);
    return "select * from ( " + inner + ") as fo1 " + joins + group + " order by" + orders +
           Limit(memory, start, requested);
}

// The row of one node, bound as ?1.
const char kRowOfNode[] = "select fo.* from W_FullObject fo where fo.item_id = ?1";

// The children of one container, optionally only those with one title: their node ids
// in order from the container's nodes alone (the parent index, one key per child), and
// the row of one node; the count reads the nodes and nothing else. Ties go to the older
// object when a property orders the children, else to the older node: the order the
// general form gives.
void BrowseChildren(const Memory& memory, int64_t parent, const char* title, const SqlVector<SortKey>& keys,
                    SelectStatements* statements) {
    SqlString where = " from nodes n join dlna_objects o on o.dlna_object_id = n.dlna_object_id where n.parent_node_id = " +
                      Number(memory, parent);
    if (title) where += " and o.dc_title = " + Quoted(memory, title);
    SqlString orders(memory);
    bool byProperty = false;
    for (const SortKey& key : keys) {
        const bool isTitle = key.name == "dc:title";
        byProperty = byProperty || !isTitle;
        orders += (isTitle ? Text(memory, "o.dc_title") : PropertyOrderValue(memory, key, "n.dlna_object_id")) +
                  Direction(key) + ", ";
    }
    statements->order = "select n.node_id" + where + " order by " + orders +
                        (byProperty ? "n.dlna_object_id" : "n.node_id");
    statements->rowOfId = kRowOfNode;
    statements->idsAreNodes = true;
    statements->count = "select count(*)" + where;
}

// Where a search reads its rows: the nodes below the container (node_path np joined
// with W_FullObject fo), or the objects themselves (dlna_objects o).
struct SearchSource {
    const char* title;
    const char* classId;
    const char* object;
};
const SearchSource kNodeRows{"fo.dc_title", "fo.upnp_class_id", "fo.object_id"};
const SearchSource kObjectRows{"o.dc_title", "o.upnp_class_id", "o.dlna_object_id"};
}  // namespace

bool ParseNodeId(const char* text, int64_t* node) {
    if (!text || !*text || !node) return false;
    char* end = nullptr;
    errno = 0;
    long long value = std::strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0') return false;
    *node = value;
    return true;
}

bool NextCriteriaToken(const char** cursor, CriteriaToken* token) {
    if (!cursor || !*cursor || !token) return false;
    const char* p = *cursor;
    while (IsSpace(*p)) ++p;
    if (!*p) return false;
    token->text.clear();
    token->quoted = *p == '"';
    if (token->quoted) {
        const char* q = p + 1;
        for (; *q && *q != '"'; ++q) {
            if (*q == '\\') {
                if (!q[1]) break;
                ++q;
            }
            token->text += *q;
        }
        if (*q != '"') return false;
        *cursor = q + 1;
        return true;
    }
    if (*p == '(' || *p == ')') {
        token->text = *p;
        *cursor = p + 1;
        return true;
    }
    for (; *p && !IsSpace(*p); ++p) {
        if (*p == '\\') {
            if (!p[1]) continue;  // a backslash at the end is dropped
            ++p;
        }
        token->text += *p;
    }
    *cursor = p;
    return true;
}

namespace {
// The closing parentheses after a term and the connective to the next one (empty when
// none follows). False for a parenthesis that closes nothing.
bool ReadTermEnd(const char** cursor, int* depth, int* closes, SqlString* connective) {
    connective->clear();
    CriteriaToken token(connective->get_allocator());
    while (NextCriteriaToken(cursor, &token)) {
        if (IsWord(token, ")")) {
            if (*depth == 0) return false;
            --*depth;
            ++*closes;
            continue;
        }
        if (!token.quoted && EqualsNoCase(token.text, "and")) *connective = " and ";
        else if (!token.quoted && EqualsNoCase(token.text, "or")) *connective = " or ";
        return true;
    }
    return true;
}
}  // namespace

bool ParseSearchTerms(const char* criteria, SqlVector<SearchTerm>* terms) {
    const Memory memory = terms->get_allocator();
    int depth = 0;
    SqlString connective(memory);
    const char* cursor = criteria;
    CriteriaToken token(memory);
    while (NextCriteriaToken(&cursor, &token)) {
        SearchTerm term(memory);
        term.connective = connective;
        bool complete = true;
        while (complete && IsWord(token, "(")) {
            ++term.opens;
            complete = NextCriteriaToken(&cursor, &token);
        }
        if (complete && IsWord(token, ")")) return false;  // closes what it should open
        term.property = token.text;
        CriteriaToken op(memory), value(memory);
        if (!complete || !NextCriteriaToken(&cursor, &op) || !NextCriteriaToken(&cursor, &value)) {
            // An incomplete term ends the criteria ("*" selects everything).
            if (term.opens > 0) return false;
            break;
        }
        term.op = op.text;
        term.value = value.text;
        depth += term.opens;
        if (!ReadTermEnd(&cursor, &depth, &term.closes, &connective)) return false;
        terms->push_back(term);
        if (connective.empty()) break;
    }
    return depth == 0;
}

namespace {
// The column a term's property compares, with its alias and join made on first use.
SqlString SearchColumn(const Memory& memory, const SearchSource& source, const SqlString& property,
                       SqlVector<SearchAlias>* aliases, SqlString* joins, CompareKind* kind) {
    if (property == "dc:title") {
        *kind = CompareKind::kTitle;
        return Text(memory, source.title);
    }
    const SearchAlias* alias = FindAlias(aliases, property);
    if (!alias) {
        SearchAlias added(memory);
        added.number = static_cast<int>(aliases->size());
        added.property = property;
        added.isClass = property == "upnp:class";
        aliases->push_back(added);
        alias = &aliases->back();
        const SqlString a = "a" + Number(memory, alias->number);
        if (alias->isClass) {
            *joins += " join upnp_classes " + a + " on " + source.classId + " = " + a + ".upnp_class_id\n";
        } else {
            // Joined with its name in the join: an object without the property still
            // matches the other side of an "or".
            *joins += " left join dlna_element_attrib " + a + " on " + source.object + " = " + a +
                      ".dlna_object_id and " + a + ".name_id = (select name_id from elem_attr_names where name = " +
                      Quoted(memory, property.c_str()) + ")\n";
        }
    }
    *kind = alias->isClass ? CompareKind::kClass : CompareKind::kValue;
    return "a" + Number(memory, alias->number) + (alias->isClass ? ".upnp_class" : ".value");
}

// The condition text of the terms in their grouping; "1" when there are none.
SqlString SearchConditions(const Memory& memory, const SearchSource& source, const SqlVector<SearchTerm>& terms,
                           SqlVector<SearchAlias>* aliases, SqlString* joins) {
    SqlString conditions(memory);
    for (const SearchTerm& term : terms) {
        CompareKind kind = CompareKind::kTitle;
        const SqlString column = SearchColumn(memory, source, term.property, aliases, joins, &kind);
        conditions += term.connective + SqlString(static_cast<size_t>(term.opens), '(', memory) +
                      Condition(memory, kind, column, term.op, term.value) +
                      SqlString(static_cast<size_t>(term.closes), ')', memory);
    }
    return conditions.empty() ? Text(memory, "1") : conditions;
}

// The class terms alone, each as the set of class ids it admits, in their grouping: the
// class index counts such objects without reading one row. The same objects as the
// class join gives: with only "and" and "or" between them, a match holds a term, and
// every term admits only classes the class table holds.
bool ClassTermsCondition(const Memory& memory, const SqlVector<SearchTerm>& terms, SqlString* conditions) {
    conditions->clear();
    for (const SearchTerm& term : terms) {
        if (term.property != "upnp:class") return false;
        *conditions += term.connective + SqlString(static_cast<size_t>(term.opens), '(', memory) +
                       "o.upnp_class_id IN (select upnp_class_id from upnp_classes where " +
                       Condition(memory, CompareKind::kClass, Text(memory, "upnp_class"), term.op, term.value) + ")" +
                       SqlString(static_cast<size_t>(term.closes), ')', memory);
    }
    return !terms.empty();
}

// A search of the whole store reads objects, not nodes: each object is tested once (not
// once per container it is linked in) and needs no scope test, as every object the store
// holds has its nodes below the root. Without property joins an object is one row, so
// the rows need no grouping and an index can serve the order: the title index the title,
// the object's class index beside the unique index of class texts the class text, the
// table itself the object id; the order then costs only the rows read. The row of an
// object is that of its nodes with the lowest path, as the general form gives it.
void SearchWholeStore(const Memory& memory, const SqlString& scopePattern, const SqlVector<SearchTerm>& terms,
                      const SqlVector<SortKey>& keys, SelectStatements* statements) {
    SqlVector<SearchAlias> aliases(memory);
    SqlString joins(memory);
    const SqlString conditions = SearchConditions(memory, kObjectRows, terms, &aliases, &joins);
    bool grouped = false;
    for (const SearchAlias& alias : aliases) grouped = grouped || !alias.isClass;
    const SqlString from = " from dlna_objects o" + joins + " where (" + conditions + ")";
    const SqlString group = Text(memory, grouped ? " group by o.dlna_object_id" : "");
    SqlString orders(memory);
    for (const SortKey& key : keys) {
        if (key.name == "dc:title") {
            orders += "o.dc_title";
        } else if (const SearchAlias* alias = FindAlias(&aliases, key.name)) {
            // The values that met the criteria, as in the general form; a class is one
            // row per object.
            const SqlString column = "a" + Number(memory, alias->number) + (alias->isClass ? ".upnp_class" : ".value");
            orders += grouped ? (key.descending ? "max(" : "min(") + column + ")" : column;
        } else {
            orders += PropertyOrderValue(memory, key, "o.dlna_object_id");
        }
        orders += Text(memory, Direction(key)) + ", ";
    }
    statements->order = "select o.dlna_object_id" + from + group + " order by " + orders + "o.dlna_object_id";
    statements->rowOfId =
        "select fo.* from W_FullObject fo where fo.item_id = (select sn.node_id from nodes sn join node_path sp on "
        "sp.id = sn.node_id where sn.dlna_object_id = ?1 and sp.path LIKE " + scopePattern +
        " order by sp.path collate nocase limit 1)";
    SqlString classes(memory);
    statements->count = ClassTermsCondition(memory, terms, &classes)
                            ? "select count(*) from dlna_objects o where (" + classes + ")"
                            : "select count(*) from (select 1" + from + group + ")";
}

// Objects strictly below containerNode (any depth, each once) that match criteria.
bool BuildSearch(sqlite3* db, const Memory& memory, const char* criteria, const SqlVector<SortKey>& keys,
                 int64_t containerNode, int32_t start, int32_t requested, SelectStatements* statements) {
    CSqlText pattern(QueryTextDupf(db, "select path || '-%%' from node_path where id = %lld",
                                   static_cast<long long>(containerNode)));
    if (!pattern.get()) return false;
    SqlVector<SearchTerm> terms(memory);
    if (!ParseSearchTerms(criteria, &terms)) return false;
    const SqlString scope = Quoted(memory, pattern.get());
    // Below the root lies the whole store: reading each object once beats reading each
    // of its nodes. Below any other container its nodes are fewer than the objects.
    if (containerNode == 0) {
        SearchWholeStore(memory, scope, terms, keys, statements);
        return true;
    }
    SqlVector<SearchAlias> aliases(memory);
    SqlString joins(memory);
    const SqlString conditions = SearchConditions(memory, kNodeRows, terms, &aliases, &joins);
    const SqlString rest = " from node_path np join W_FullObject fo on fo.item_id = np.id" + joins +
                           " where np.path LIKE " + scope + " and (" + conditions + ")";
    const SqlString head = Text(memory, "select fo.*");
    statements->rows = SortedPaged(memory, head, rest, keys, start, requested, true, &aliases);
    statements->count = "select count (1) from (" +
                        SortedPaged(memory, head, rest, SqlVector<SortKey>(memory), -1, -1, true, &aliases) + ")";
    return true;
}
}  // namespace

bool BuildSelectQuery(sqlite3* db, const Memory& memory, const UpnpNameValuePair* filters, int32_t count,
                      int32_t roleId, const char* searchCriteria, const char* sortCriteria, int32_t start,
                      int32_t requested, SelectStatements* statements) {
    enum { kId, kParent, kTitle, kPath, kRes, kImportUri, kFilterCount };
    static const char* const kNames[kFilterCount] = {"@id", "@parentID", "dc:title", "vovizi:filepath", "res",
                                                     "res@importUri"};
    bool present[kFilterCount] = {};
    const char* value[kFilterCount] = {};
    for (int32_t i = 0; filters && i < count; ++i) {
        if (!filters[i].name) continue;
        for (int f = 0; f < kFilterCount; ++f) {
            if (std::strcmp(filters[i].name, kNames[f]) != 0) continue;
            present[f] = true;
            value[f] = filters[i].value;
        }
    }
    if (present[kId] && (present[kParent] || present[kTitle] || present[kPath])) return false;
    if (present[kPath] && (present[kParent] || present[kTitle])) return false;
    // Rows without paging or order are counted as they stand.
    const auto countRows = [&] { statements->count = "select count (1) from (" + statements->rows + ")"; };
    if (searchCriteria) {
        if (present[kTitle] || present[kPath] || present[kId]) return false;
        int64_t container = 0;
        if (present[kParent] && value[kParent] && !ParseNodeId(value[kParent], &container)) return false;
        return BuildSearch(db, memory, searchCriteria, ReadSortKeys(db, memory, sortCriteria), container, start,
                           requested, statements);
    }
    if (present[kId]) {
        if (!value[kId]) return false;
        if (ParseCanonicalNodeId(value[kId], &statements->id)) {
            statements->byId = true;
            statements->rowOfId = kRowOfNode;
            statements->idsAreNodes = true;
            statements->count = "select count(*) from nodes n join dlna_objects o on o.dlna_object_id = "
                                "n.dlna_object_id where n.node_id = " + Number(memory, statements->id);
            return true;
        }
        statements->rows = "select fo.* from W_FullObject fo where fo.item_id = " + Quoted(memory, value[kId]);
        countRows();
        return true;
    }
    if (present[kParent]) {
        if (!value[kParent] || (present[kTitle] && !value[kTitle])) return false;
        const SqlVector<SortKey> keys = ReadSortKeys(db, memory, sortCriteria);
        int64_t parent = 0;
        if (ParseCanonicalNodeId(value[kParent], &parent)) {
            BrowseChildren(memory, parent, present[kTitle] ? value[kTitle] : nullptr, keys, statements);
            return true;
        }
        SqlString rest = " from W_FullObject fo where fo.parent_id = " + Quoted(memory, value[kParent]);
        if (present[kTitle]) rest += " and fo.dc_title = " + Quoted(memory, value[kTitle]);
        const SqlString head = Text(memory, "select fo.*");
        statements->rows = SortedPaged(memory, head, rest, keys, start, requested, false, nullptr);
        statements->count = "select count (1) from (" + head + rest + ")";
        return true;
    }
    if (present[kPath]) {
        if (!value[kPath]) return false;
        CSqlText pattern(QueryTextDupf(
            db, "select path || '-%%' from roles join node_path on id = node_id where role_id = %d", roleId));
        if (!pattern.get()) return false;
        statements->rows = "select fo.* from node_path mp join W_FullObject fo on item_id = id where mp.path like " +
                           Quoted(memory, pattern.get()) + " and fo.path = " + Quoted(memory, value[kPath]);
        countRows();
        return true;
    }
    for (int f : {kRes, kImportUri}) {
        if (!present[f]) continue;
        if (!value[f]) return false;
        statements->rows =
            "select fo.* from W_FullObject fo join W_Attributes a on fo.object_id = a.dlna_object_id where "
            "a.name = " + Quoted(memory, kNames[f]) + " and a.value = " + Quoted(memory, value[f]);
        countRows();
        return true;
    }
    return false;
}
