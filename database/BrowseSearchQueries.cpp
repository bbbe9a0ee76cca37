#include "database/BrowseSearchQueries.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "database/CSqlText.h"
#include "database/SqlExecution.h"

using Quorvan::Nevrasca::UpnpStack::UpnpNameValuePair;

namespace {
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool EqualsNoCase(const std::string& text, const char* word) {
    size_t i = 0;
    for (; i < text.size() && word[i]; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i]) return false;
    }
    return i == text.size() && !word[i];
}

bool IsWord(const CriteriaToken& token, const char* word) { return !token.quoted && token.text == word; }

// A value as an SQL string literal; the one way client text enters a statement.
std::string Quoted(const char* value) {
    CSqlText text(sqlite3_mprintf("%Q", value));
    return text.get() ? text.get() : "NULL";
}

std::string QuotedLike(const char* before, const std::string& value, const char* after) {
    CSqlText text(sqlite3_mprintf("'%s%q%s'", before, value.c_str(), after));
    return text.get() ? text.get() : "NULL";
}

std::string Limit(int32_t start, int32_t requested) {
    if (start <= 0 && requested <= 0) return std::string();
    return " LIMIT " + std::to_string(start) + "," + std::to_string(requested == 0 ? -1 : requested);
}

enum class CompareKind { kTitle, kClass, kValue };

// The condition of one term from the fixed operator table; "1" (no restriction) for an
// operator the table does not hold, so the term keeps its place in the grouping.
std::string Condition(CompareKind kind, const std::string& column, const std::string& op, const std::string& value) {
    static const char* const kComparisons[] = {"=", "!=", "<", "<=", ">", ">="};
    for (const char* comparison : kComparisons)
        if (op == comparison) return column + " " + comparison + " " + Quoted(value.c_str());
    if (op == "contains") return column + " LIKE " + QuotedLike("%", value, "%");
    if (op == "doesNotContain") return column + " NOT LIKE " + QuotedLike("%", value, "%");
    if (op == "derivedfrom" && kind == CompareKind::kClass) return column + " LIKE " + QuotedLike("", value, "%");
    return "1";
}

const SearchAlias* FindAlias(const std::vector<SearchAlias>* aliases, const std::string& property) {
    if (!aliases) return nullptr;
    for (const SearchAlias& alias : *aliases)
        if (alias.property == property) return &alias;
    return nullptr;
}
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

std::string BuildSortedPagedQuery(sqlite3* db, const std::string& columnsHead, const std::string& rest,
                                  const char* sortCriteria, int32_t start, int32_t requested, bool groupByObject,
                                  const std::vector<SearchAlias>* aliases) {
    std::string columns, joins, orders;
    std::vector<std::string> used;
    bool grouped = groupByObject;
    struct Order {
        std::string term;
        bool descending;
    };
    std::vector<Order> terms;
    const char* p = sortCriteria;
    while (p && *p) {
        while (IsSpace(*p) || *p == ',') ++p;
        if (!*p) break;
        bool descending = *p++ == '-';
        const char* end = std::strchr(p, ',');
        std::string name = end ? std::string(p, end) : std::string(p);
        p = end ? end : p + name.size();
        int64_t nameId = 0;
        if (QueryInt64f(db, &nameId, "select name_id from elem_attr_names where name = %Q;", name.c_str()) != 0)
            continue;
        if (std::find(used.begin(), used.end(), name) != used.end()) continue;
        used.push_back(name);
        std::string k = std::to_string(terms.size());
        if (name == "dc:title") {
            terms.push_back({"fo1.dc_title", descending});
        } else if (const SearchAlias* alias = FindAlias(aliases, name)) {
            std::string a = "a" + std::to_string(alias->number);
            columns += ", " + a + (alias->isClass ? ".upnp_class" : ".value") + " as " + a + "_value";
            terms.push_back({"fo1." + a + "_value", descending});
        } else {
            // A property an object may have several times: the object is still listed once.
            columns += ", " + std::to_string(nameId) + " as order" + k;
            joins += " left join dlna_element_attrib ord" + k + " on (fo1.object_id = ord" + k +
                     ".dlna_object_id and fo1.order" + k + " = ord" + k + ".name_id)";
            terms.push_back({"ord" + k + ".value", descending});
            grouped = true;
        }
    }
    for (size_t i = 0; i < terms.size(); ++i) {
        // Inside a group, ascending keys order by the smallest value, descending ones by
        // the largest.
        const Order& t = terms[i];
        std::string term = grouped ? (t.descending ? "max(" : "min(") + t.term + ")" : t.term;
        orders += (i ? ", " : " ") + term + (t.descending ? " desc" : " asc");
    }
    const std::string group = grouped ? " group by object_id" : "";
    std::string inner = columnsHead + columns + rest;
    if (terms.empty()) return inner + group + Limit(start, requested);
    return "select * from ( " + inner + ") as fo1 " + joins + group + " order by" + orders + Limit(start, requested);
}

namespace {
// The closing parentheses after a term and the connective to the next one (empty when
// none follows). False for a parenthesis that closes nothing.
bool ReadTermEnd(const char** cursor, int* depth, int* closes, std::string* connective) {
    connective->clear();
    CriteriaToken token;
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

bool ParseSearchTerms(const char* criteria, std::vector<SearchTerm>* terms) {
    int depth = 0;
    std::string connective;
    const char* cursor = criteria;
    CriteriaToken token;
    while (NextCriteriaToken(&cursor, &token)) {
        SearchTerm term;
        term.connective = connective;
        bool complete = true;
        while (complete && IsWord(token, "(")) {
            ++term.opens;
            complete = NextCriteriaToken(&cursor, &token);
        }
        if (complete && IsWord(token, ")")) return false;  // closes what it should open
        term.property = token.text;
        CriteriaToken op, value;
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
std::string SearchColumn(const std::string& property, std::vector<SearchAlias>* aliases, std::string* joins,
                         CompareKind* kind) {
    if (property == "dc:title") {
        *kind = CompareKind::kTitle;
        return "fo.dc_title";
    }
    const SearchAlias* alias = FindAlias(aliases, property);
    if (!alias) {
        int number = static_cast<int>(aliases->size());
        std::string a = "a" + std::to_string(number);
        bool isClass = property == "upnp:class";
        aliases->push_back({number, property, isClass});
        alias = &aliases->back();
        if (isClass) {
            *joins += " join upnp_classes " + a + " on fo.upnp_class_id = " + a + ".upnp_class_id\n";
        } else {
            // Joined with its name in the join: an object without the property still
            // matches the other side of an "or".
            *joins += " left join dlna_element_attrib " + a + " on fo.object_id = " + a +
                      ".dlna_object_id and " + a + ".name_id = (select name_id from elem_attr_names where name = " +
                      Quoted(property.c_str()) + ")\n";
        }
    }
    *kind = alias->isClass ? CompareKind::kClass : CompareKind::kValue;
    return "a" + std::to_string(alias->number) + (alias->isClass ? ".upnp_class" : ".value");
}

// The condition text of the terms in their grouping; "1" when there are none.
std::string SearchConditions(const std::vector<SearchTerm>& terms, std::vector<SearchAlias>* aliases,
                             std::string* joins) {
    std::string conditions;
    for (const SearchTerm& term : terms) {
        CompareKind kind = CompareKind::kTitle;
        const std::string column = SearchColumn(term.property, aliases, joins, &kind);
        conditions += term.connective + std::string(static_cast<size_t>(term.opens), '(') +
                      Condition(kind, column, term.op, term.value) +
                      std::string(static_cast<size_t>(term.closes), ')');
    }
    return conditions.empty() ? "1" : conditions;
}
}  // namespace

std::string BuildSearchQuery(sqlite3* db, const char* criteria, const char* sortCriteria, int64_t containerNode,
                             int32_t start, int32_t requested) {
    CSqlText pattern(QueryTextDupf(db, "select path || '-%%' from node_path where id = %lld",
                                   static_cast<long long>(containerNode)));
    if (!pattern.get()) return std::string();
    std::vector<SearchTerm> terms;
    if (!ParseSearchTerms(criteria, &terms)) return std::string();
    std::vector<SearchAlias> aliases;
    std::string joins;
    const std::string conditions = SearchConditions(terms, &aliases, &joins);
    std::string rest = " from node_path np join W_FullObject fo on fo.item_id = np.id" + joins +
                       " where np.path LIKE " + Quoted(pattern.get()) + " and (" + conditions + ")";
    return BuildSortedPagedQuery(db, "select fo.*", rest, sortCriteria, start, requested, true, &aliases);
}

std::string BuildSelectQuery(sqlite3* db, const UpnpNameValuePair* filters, int32_t count, int32_t roleId,
                             const char* searchCriteria, const char* sortCriteria, int32_t start,
                             int32_t requested) {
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
    if (present[kId] && (present[kParent] || present[kTitle] || present[kPath])) return std::string();
    if (present[kPath] && (present[kParent] || present[kTitle])) return std::string();
    if (searchCriteria) {
        if (present[kTitle] || present[kPath] || present[kId]) return std::string();
        int64_t container = 0;
        if (present[kParent] && value[kParent] && !ParseNodeId(value[kParent], &container)) return std::string();
        return BuildSearchQuery(db, searchCriteria, sortCriteria, container, start, requested);
    }
    if (present[kId]) {
        if (!value[kId]) return std::string();
        return "select fo.* from W_FullObject fo where fo.item_id = " + Quoted(value[kId]);
    }
    if (present[kParent]) {
        if (!value[kParent] || (present[kTitle] && !value[kTitle])) return std::string();
        std::string rest = " from W_FullObject fo where fo.parent_id = " + Quoted(value[kParent]);
        if (present[kTitle]) rest += " and fo.dc_title = " + Quoted(value[kTitle]);
        return BuildSortedPagedQuery(db, "select fo.*", rest, sortCriteria, start, requested, false, nullptr);
    }
    if (present[kPath]) {
        if (!value[kPath]) return std::string();
        CSqlText pattern(QueryTextDupf(
            db, "select path || '-%%' from roles join node_path on id = node_id where role_id = %d", roleId));
        if (!pattern.get()) return std::string();
        return "select fo.* from node_path mp join W_FullObject fo on item_id = id where mp.path like " +
               Quoted(pattern.get()) + " and fo.path = " + Quoted(value[kPath]);
    }
    for (int f : {kRes, kImportUri}) {
        if (!present[f]) continue;
        if (!value[f]) return std::string();
        return "select fo.* from W_FullObject fo join W_Attributes a on fo.object_id = a.dlna_object_id where "
               "a.name = " + Quoted(kNames[f]) + " and a.value = " + Quoted(value[f]);
    }
    return std::string();
}
