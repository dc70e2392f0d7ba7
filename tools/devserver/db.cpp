/*
 * Wraps SQLite's C calls so that handles free themselves and failures come back as values.
 * Db::Open gives a connection, Prepare makes a Stmt from it, Bind fills the parameters in order,
 * and Step or Run executes. The column readers apply to the row the last Step found. A Stmt keeps
 * the raw connection pointer for error text, so its Db must still be alive when it steps.
 */
#include "db.hpp"

namespace vorn::devserver {

Stmt& Stmt::Bind(std::string_view v) {
    // Parameters count from 1 and next_ only moves forward, so the third Bind fills the third "?".
    // SQLITE_TRANSIENT makes SQLite copy the text, so temporaries may be bound.
    sqlite3_bind_text(st_.get(), next_++, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
}

Stmt& Stmt::Bind(std::int64_t v) {
    sqlite3_bind_int64(st_.get(), next_++, v);
    return *this;
}

Stmt& Stmt::Bind(const std::optional<std::string>& v) {
    if (!v) {
        sqlite3_bind_null(st_.get(), next_++);
        return *this;
    }
    return Bind(std::string_view(*v));
}

Stmt& Stmt::Bind(Blob v) {
    sqlite3_bind_blob64(st_.get(), next_++, v.bytes.data(), v.bytes.size(), SQLITE_TRANSIENT);
    return *this;
}

Result<bool> Stmt::Step() {
    const int rc = sqlite3_step(st_.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return Failf("sqlite: {}", sqlite3_errmsg(db_));
}

Result<void> Stmt::Run() {
    for (;;) {
        auto more = Step();
        if (!more) return Fail(more.error());
        if (!*more) return {};
    }
}

std::string Stmt::Text(int col) const {
    // The blob call gives null for SQL NULL and for an empty value, so both read as an empty
    // string; OptText tells them apart. The explicit length keeps zero bytes inside the data.
    const auto* p = sqlite3_column_blob(st_.get(), col);
    const int n = sqlite3_column_bytes(st_.get(), col);
    if (p == nullptr) return {};
    return std::string(static_cast<const char*>(p), static_cast<std::size_t>(n));
}

std::optional<std::string> Stmt::OptText(int col) const {
    if (IsNull(col)) return std::nullopt;
    return Text(col);
}

std::int64_t Stmt::Int(int col) const {
    return sqlite3_column_int64(st_.get(), col);
}

bool Stmt::IsNull(int col) const {
    return sqlite3_column_type(st_.get(), col) == SQLITE_NULL;
}

Result<Db> Db::Open(const fs::path& file) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    Db db(raw);  // owns the handle even when opening failed
    if (rc != SQLITE_OK) {
        return Failf("sqlite: abrir {}: {}", PathToUTF8(file), raw ? sqlite3_errmsg(raw) : "sem memória");
    }
    sqlite3_busy_timeout(raw, 5000);
    if (auto r = db.Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;"); !r)
        return Fail(r.error());
    return db;
}

Result<void> Db::Exec(std::string_view sql) {
    char* msg = nullptr;
    // sqlite3_exec needs a terminated string, which a string_view does not promise.
    const std::string text(sql);
    if (sqlite3_exec(db_.get(), text.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
        // Copied before the free below releases msg.
        std::string why = msg ? msg : sqlite3_errmsg(db_.get());
        sqlite3_free(msg);
        return Failf("sqlite: {}", why);
    }
    return {};
}

Result<Stmt> Db::Prepare(std::string_view sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &st, nullptr) != SQLITE_OK) {
        return Failf("sqlite: preparar: {}", sqlite3_errmsg(db_.get()));
    }
    return Stmt(db_.get(), st);
}

std::int64_t Db::LastInsertRowid() const {
    return sqlite3_last_insert_rowid(db_.get());
}

int Db::Changes() const {
    return sqlite3_changes(db_.get());
}

}  // namespace vorn::devserver
