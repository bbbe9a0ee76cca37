#pragma once
// Browse filters, UPnP search criteria and sort criteria turned into one SQL statement
// over the temporary views W_FullObject and W_Attributes. Values from the network only
// ever enter the text quoted; operators, connectives and column names come from fixed
// tables; a criteria text whose parentheses do not match selects nothing.
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "UpnpNameValuePair.h"

// One property of a search with its alias number (aN); class aliases join upnp_classes.
struct SearchAlias {
    int number;
    std::string property;
    bool isClass;
};

// One token of a criteria text; quoted tokens are never parentheses or keywords.
struct CriteriaToken {
    std::string text;
    bool quoted = false;
};

// One term of a search criteria text: its opening parentheses, property, operator and
// value, the closing parentheses after it, and the connective (" and ", " or ") that
// joins it to the term before (empty for the first).
struct SearchTerm {
    std::string connective;
    int opens = 0;
    std::string property;
    std::string op;
    std::string value;
    int closes = 0;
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
bool ParseSearchTerms(const char* criteria, std::vector<SearchTerm>* terms);

// The statement of the rows that the filters and criteria select (columns of
// W_FullObject first), or the empty text when they select nothing. start and count
// page the rows of a browse of children or of a search (neither above 0: all rows).
std::string BuildSelectQuery(sqlite3* db, const Quorvan::Nevrasca::UpnpStack::UpnpNameValuePair* filters,
                             int32_t count, int32_t roleId, const char* searchCriteria, const char* sortCriteria,
                             int32_t start, int32_t requested);

// Objects strictly below containerNode (any depth, each once) that match criteria.
std::string BuildSearchQuery(sqlite3* db, const char* criteria, const char* sortCriteria, int64_t containerNode,
                             int32_t start, int32_t requested);

// select columnsHead [sort columns] rest, wrapped with the sort joins, the grouping and
// the order and paging terms.
std::string BuildSortedPagedQuery(sqlite3* db, const std::string& columnsHead, const std::string& rest,
                                  const char* sortCriteria, int32_t start, int32_t requested, bool groupByObject,
                                  const std::vector<SearchAlias>* aliases);
