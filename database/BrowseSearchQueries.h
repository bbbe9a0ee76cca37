#pragma once
// Browse filters, UPnP search criteria and sort criteria turned into SQL over the
// temporary views W_FullObject and W_Attributes and the tables under them. Values from
// the network only ever enter the text quoted; operators, connectives and column names
// come from fixed tables; a criteria text whose parentheses do not match selects
// nothing. Every text is built in the host's memory; running out of it throws
// std::bad_alloc, which the database's exported calls turn into an error result.
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "UpnpNameValuePair.h"
#include "core/base/CQVStdAllocator.h"

using SqlString = std::basic_string<char, std::char_traits<char>, CQVStdAllocator<char>>;
template <class T>
using SqlVector = std::vector<T, CQVStdAllocator<T>>;

// One property of a search with its alias number (aN); class aliases join upnp_classes.
struct SearchAlias {
    explicit SearchAlias(const CQVStdAllocator<char>& memory) : property(memory) {}
    int number = 0;
    SqlString property;
    bool isClass = false;
};

// One token of a criteria text; quoted tokens are never parentheses or keywords.
struct CriteriaToken {
    explicit CriteriaToken(const CQVStdAllocator<char>& memory) : text(memory) {}
    SqlString text;
    bool quoted = false;
};

// One term of a search criteria text: its opening parentheses, property, operator and
// value, the closing parentheses after it, and the connective (" and ", " or ") that
// joins it to the term before (empty for the first).
struct SearchTerm {
    explicit SearchTerm(const CQVStdAllocator<char>& memory)
        : connective(memory), property(memory), op(memory), value(memory) {}
    SqlString connective;
    int opens = 0;
    SqlString property;
    SqlString op;
    SqlString value;
    int closes = 0;
};

// The statements of one Browse or Search, in one of two forms: the rows themselves
// (columns of W_FullObject first, in their order, sorted and paged); or, where a page
// may be taken from an order kept between requests, the order (one id a row, every row
// in order, unpaged) and the row of one id of it (bound as ?1). Beside either, the
// count of all rows without paging (one row, one column).
// A single object asked for by its node id has no order: only its row (byId).
struct SelectStatements {
    explicit SelectStatements(const CQVStdAllocator<char>& memory)
        : rows(memory), order(memory), rowOfId(memory), count(memory) {}
    SqlString rows;
    SqlString order;
    SqlString rowOfId;
    SqlString count;
    bool byId = false;
    int64_t id = 0;
    bool idsAreNodes = false;  // the ids of the order (or id) are node ids, not object ids
};

// A whole decimal node id ("42"); false for anything else, so an id that is not one of
// ours never names some other node.
bool ParseNodeId(const char* text, int64_t* node);

// Reads the next token at *cursor (escapes removed) and advances the cursor. False at
// the end, or for a quoted token without its closing quote (the cursor then stays).
bool NextCriteriaToken(const char** cursor, CriteriaToken* token);

// The terms of a criteria text, up to the first incomplete term or the first token that
// neither closes a parenthesis nor joins another term. False when its parentheses do not
// match: such a text selects nothing.
bool ParseSearchTerms(const char* criteria, SqlVector<SearchTerm>* terms);

// The statements of the rows that the filters and criteria select; false when they
// select nothing. start and count page the rows of a browse of children or of a search
// (neither above 0: all rows).
bool BuildSelectQuery(sqlite3* db, const CQVStdAllocator<char>& memory,
                      const Quorvan::Nevrasca::UpnpStack::UpnpNameValuePair* filters, int32_t count,
                      int32_t roleId, const char* searchCriteria, const char* sortCriteria, int32_t start,
                      int32_t requested, SelectStatements* statements);
