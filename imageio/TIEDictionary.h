#pragma once
// A string-keyed dictionary of typed values (text, integer, real, boolean,
// nested dictionary, list), chained in a fixed number of hash buckets.
// Copies are deep.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class TIEDictionary;

class TIEDictValue {
public:
    enum Kind : uint8_t { vkString, vkInteger, vkDouble, vkBoolean, vkDictionary, vkList };

    TIEDictValue() = default;  // empty text
    TIEDictValue(std::string s);
    TIEDictValue(const char* s);
    TIEDictValue(int64_t v);
    TIEDictValue(int v) : TIEDictValue(static_cast<int64_t>(v)) {}
    TIEDictValue(double v);
    TIEDictValue(bool v);
    TIEDictValue(TIEDictionary dict);
    TIEDictValue(std::vector<TIEDictValue> list);
    TIEDictValue(const TIEDictValue& other);
    TIEDictValue(TIEDictValue&& other) noexcept = default;
    TIEDictValue& operator=(const TIEDictValue& other);
    TIEDictValue& operator=(TIEDictValue&& other) noexcept = default;
    ~TIEDictValue();

    Kind GetKind() const { return kind_; }
    // Each accessor answers for its own kind; other kinds give "", 0, 0.0,
    // false, null or an empty list.
    const std::string& AsString() const;
    int64_t AsInteger() const;
    double AsDouble() const;
    bool AsBoolean() const;
    const TIEDictionary* AsDictionary() const;
    TIEDictionary* AsDictionary();
    const std::vector<TIEDictValue>& AsList() const;

private:
    Kind kind_ = vkString;
    std::string str_;
    int64_t int_ = 0;
    double dbl_ = 0;
    std::unique_ptr<TIEDictionary> dict_;
    std::vector<TIEDictValue> list_;
};

class TIEDictionary {
public:
    static constexpr int kDefaultBuckets = 5003;

    explicit TIEDictionary(int bucketCount = kDefaultBuckets);
    TIEDictionary(const TIEDictionary& other);
    TIEDictionary(TIEDictionary&& other) noexcept;
    TIEDictionary& operator=(const TIEDictionary& other);
    TIEDictionary& operator=(TIEDictionary&& other) noexcept;
    ~TIEDictionary();

    int BucketCount() const { return static_cast<int>(buckets_.size()); }
    int Count() const { return count_; }
    bool IsEmpty() const { return count_ == 0; }

    // Inserts or replaces.
    void Insert(const std::string& key, TIEDictValue value);
    bool Contains(const std::string& key) const;
    // Null when the key is missing.
    const TIEDictValue* Get(const std::string& key) const;
    TIEDictValue* Get(const std::string& key);
    // The nested dictionary under key, or null (missing or another kind).
    const TIEDictionary* GetDictionary(const std::string& key) const;
    std::string GetString(const std::string& key, const std::string& def = std::string()) const;
    bool Remove(const std::string& key);
    void Clear();
    // Keeps this bucket count; replaces the entries with deep copies of the other's.
    void Assign(const TIEDictionary& other);
    // The keys, in no particular order.
    std::vector<std::string> Keys() const;

private:
    using Entry = std::pair<std::string, TIEDictValue>;
    size_t BucketOf(const std::string& key) const;

    std::vector<std::vector<Entry>> buckets_;
    int count_ = 0;
};

// Parses an XML text into a dictionary: each element becomes an entry named
// by its qualified name; an element without attributes or child elements
// holds its text, others a nested dictionary of their attributes, children
// and text (under "#text"); repeated names become a list. Processing
// instructions and comments are skipped. Returns false (leaving `out` empty)
// when the text is not well-formed XML.
bool IEParseXmlToDictionary(const std::string& xml, TIEDictionary& out);
