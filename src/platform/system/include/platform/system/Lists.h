#pragma once
// Lists: of owned records (TList), and of texts (TStrings, TStringList).

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

// A list of owned records. A slot may be empty (null); deleting a slot
// disposes of its record.
template <class T>
class TList {
public:
    int Count() const { return static_cast<int>(items_.size()); }
    T* operator[](int Index) const { return items_.at(static_cast<std::size_t>(Index)).get(); }
    void Add(std::unique_ptr<T> Item) { items_.push_back(std::move(Item)); }
    void Delete(int Index) { items_.erase(items_.begin() + Index); }
    // Disposes of the record in a slot and leaves the slot empty.
    void Dispose(int Index) { items_.at(static_cast<std::size_t>(Index)).reset(); }

private:
    std::vector<std::unique_ptr<T>> items_;
};

// A list of texts.
class TStrings {
public:
    virtual ~TStrings() = default;
    virtual int Count() const = 0;
    virtual std::string Get(int Index) const = 0;
    virtual void Add(const std::string& S) = 0;
    virtual void Clear() = 0;

    std::string operator[](int Index) const { return Get(Index); }
    // Replaces the items with copies of Source's items.
    void Assign(const TStrings& Source)
    {
        if (&Source == this)
            return;
        Clear();
        for (int i = 0; i < Source.Count(); ++i)
            Add(Source.Get(i));
    }
};

class TStringList : public TStrings {
public:
    TStringList() = default;
    TStringList(std::initializer_list<std::string> Items) : items_(Items) {}
    int Count() const override { return static_cast<int>(items_.size()); }
    std::string Get(int Index) const override { return items_.at(static_cast<std::size_t>(Index)); }
    void Add(const std::string& S) override { items_.push_back(S); }
    void Clear() override { items_.clear(); }

private:
    std::vector<std::string> items_;
};
