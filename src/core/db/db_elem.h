#pragma once
// Base of the engine objects that are rows of database tables.

// Row id of an object that is not stored yet.
constexpr int InvalidRowId = -1;

class TXDBElemBase {
public:
    explicit TXDBElemBase(int id) : id(id) {}

    int id;  // the row's `id` column, or InvalidRowId while not stored
};
