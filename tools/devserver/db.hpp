// A thin RAII layer over SQLite: one connection, prepared statements with positional binding, and errors as
// values with SQLite's own message. The reference server and its command line each open their own
// connection to the same file; WAL and a busy timeout let them work on it at the same time.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/files.hpp"

namespace vorn::devserver {

// Raw bytes bound as a BLOB rather than TEXT.
struct Blob {
    std::string_view bytes;
};

class Stmt {
  public:
    Stmt(sqlite3* db, sqlite3_stmt* st) : db_(db), st_(st, &sqlite3_finalize) {}

    Stmt& Bind(std::string_view v);
    Stmt& Bind(const std::string& v) { return Bind(std::string_view(v)); }
    Stmt& Bind(const char* v) { return Bind(std::string_view(v)); }
    Stmt& Bind(std::int64_t v);
    Stmt& Bind(int v) { return Bind(std::int64_t{v}); }
    Stmt& Bind(bool v) { return Bind(std::int64_t{v ? 1 : 0}); }
    Stmt& Bind(const std::optional<std::string>& v);
    Stmt& Bind(Blob v);
    template <typename... A>
    Stmt& BindAll(A&&... args) {
        (Bind(std::forward<A>(args)), ...);
        return *this;
    }

    // True with a row to read, false when done.
    [[nodiscard]] Result<bool> Step();
    // Steps to the end (for statements that return no rows).
    [[nodiscard]] Result<void> Run();

    [[nodiscard]] std::string Text(int col) const;
    [[nodiscard]] std::optional<std::string> OptText(int col) const;  // NULL gives nullopt
    [[nodiscard]] std::int64_t Int(int col) const;
    [[nodiscard]] bool IsNull(int col) const;

  private:
    sqlite3* db_;
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> st_;
    int next_ = 1;
};

class Db {
  public:
    // Opens (creating when missing) with WAL, a 5-second busy timeout and foreign keys on.
    [[nodiscard]] static Result<Db> Open(const fs::path& file);

    [[nodiscard]] Result<void> Exec(std::string_view sql);
    [[nodiscard]] Result<Stmt> Prepare(std::string_view sql);
    [[nodiscard]] std::int64_t LastInsertRowid() const;
    [[nodiscard]] int Changes() const;

  private:
    explicit Db(sqlite3* db) : db_(db, &sqlite3_close_v2) {}
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> db_;
};

}  // namespace vorn::devserver
