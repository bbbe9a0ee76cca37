#pragma once
#include <sqlite3.h>

// Owns one sqlite3_mprintf text for a scope.
class CSqlText {
public:
    explicit CSqlText(char* text) : m_text(text) {}
    ~CSqlText() { sqlite3_free(m_text); }
    CSqlText(const CSqlText&) = delete;
    CSqlText& operator=(const CSqlText&) = delete;
    const char* get() const { return m_text; }

private:
    char* m_text;
};
