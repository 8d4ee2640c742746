/*
 * Stores typed values under string keys in separately chained hash buckets, and turns an XML text
 * into a tree of such values. A value carries one kind tag plus a field for each kind; a nested
 * dictionary sits behind an owning pointer that the copy constructor clones, so copies are deep at
 * every level. The bucket count is fixed at construction and is at least one, so hashing never
 * divides by zero. The XML path runs IEParseXmlToDictionary, then AddChildren and ElementValue,
 * which call each other once per element level, with AddNamed merging repeated names.
 */
#include "imageio/TIEDictionary.h"

#include <pugixml.hpp>

#include <cstring>
#include <functional>

// ---------------- TIEDictValue ----------------

TIEDictValue::TIEDictValue(std::string s) : kind_(vkString), str_(std::move(s)) {}
// A null pointer gives empty text, the same value the default constructor holds.
TIEDictValue::TIEDictValue(const char* s) : kind_(vkString), str_(s ? s : "") {}
TIEDictValue::TIEDictValue(int64_t v) : kind_(vkInteger), int_(v) {}
TIEDictValue::TIEDictValue(double v) : kind_(vkDouble), dbl_(v) {}
// Booleans reuse the integer field as 1 or 0, but the kind tag keeps a boolean and the integer 1
// apart for every accessor.
TIEDictValue::TIEDictValue(bool v) : kind_(vkBoolean), int_(v ? 1 : 0) {}
TIEDictValue::TIEDictValue(TIEDictionary dict)
    : kind_(vkDictionary), dict_(std::make_unique<TIEDictionary>(std::move(dict))) {}
TIEDictValue::TIEDictValue(std::vector<TIEDictValue> list) : kind_(vkList), list_(std::move(list)) {}

// Copies every field whatever the kind; only the nested dictionary needs an explicit clone, while
// the list's vector copy calls this constructor for each element.
TIEDictValue::TIEDictValue(const TIEDictValue& other)
    : kind_(other.kind_),
      str_(other.str_),
      int_(other.int_),
      dbl_(other.dbl_),
      dict_(other.dict_ ? std::make_unique<TIEDictionary>(*other.dict_) : nullptr),
      list_(other.list_) {}

TIEDictValue& TIEDictValue::operator=(const TIEDictValue& other) {
    if (this != &other) {
        // The copy is built before anything is changed, so a throwing copy leaves this value as it
        // was; the defaulted move then takes it over.
        TIEDictValue copy(other);
        *this = std::move(copy);
    }
    return *this;
}

TIEDictValue::~TIEDictValue() = default;

// Returns a reference, so a mismatched kind gets a function-level static empty string instead of a
// temporary.
const std::string& TIEDictValue::AsString() const {
    static const std::string empty;
    return kind_ == vkString ? str_ : empty;
}
int64_t TIEDictValue::AsInteger() const { return kind_ == vkInteger ? int_ : 0; }
double TIEDictValue::AsDouble() const { return kind_ == vkDouble ? dbl_ : 0.0; }
bool TIEDictValue::AsBoolean() const { return kind_ == vkBoolean && int_ != 0; }
const TIEDictionary* TIEDictValue::AsDictionary() const { return kind_ == vkDictionary ? dict_.get() : nullptr; }
TIEDictionary* TIEDictValue::AsDictionary() { return kind_ == vkDictionary ? dict_.get() : nullptr; }
const std::vector<TIEDictValue>& TIEDictValue::AsList() const {
    static const std::vector<TIEDictValue> empty;
    return kind_ == vkList ? list_ : empty;
}

// ---------------- TIEDictionary ----------------

TIEDictionary::TIEDictionary(int bucketCount) : buckets_(static_cast<size_t>(bucketCount > 0 ? bucketCount : 1)) {}

// Copies the buckets as they stand, keeping the other's bucket count and each entry's bucket, so
// nothing is rehashed.
TIEDictionary::TIEDictionary(const TIEDictionary& other) : buckets_(other.buckets_), count_(other.count_) {}

TIEDictionary::TIEDictionary(TIEDictionary&& other) noexcept
    : buckets_(std::move(other.buckets_)), count_(other.count_) {
    // A moved-from dictionary stays usable.
    other.buckets_.assign(1, {});
    other.count_ = 0;
}

TIEDictionary& TIEDictionary::operator=(const TIEDictionary& other) {
    if (this != &other) {
        buckets_ = other.buckets_;
        count_ = other.count_;
    }
    return *this;
}

TIEDictionary& TIEDictionary::operator=(TIEDictionary&& other) noexcept {
    if (this != &other) {
        buckets_ = std::move(other.buckets_);
        count_ = other.count_;
        // Leaves the source with one empty bucket, as the move constructor does, so it can still
        // hash keys.
        other.buckets_.assign(1, {});
        other.count_ = 0;
    }
    return *this;
}

TIEDictionary::~TIEDictionary() = default;

size_t TIEDictionary::BucketOf(const std::string& key) const {
    return std::hash<std::string>{}(key) % buckets_.size();
}

// An existing key keeps its slot and only takes the new value: Insert("a",1) then Insert("a",2)
// leaves Count() at 1 and "a" at 2.
void TIEDictionary::Insert(const std::string& key, TIEDictValue value) {
    auto& bucket = buckets_[BucketOf(key)];
    for (auto& e : bucket)
        if (e.first == key) {
            e.second = std::move(value);
            return;
        }
    bucket.emplace_back(key, std::move(value));
    ++count_;
}

bool TIEDictionary::Contains(const std::string& key) const { return Get(key) != nullptr; }

// The pointer is into the bucket's vector, so an Insert into the same bucket may reallocate it; it
// holds only until the dictionary next changes.
const TIEDictValue* TIEDictionary::Get(const std::string& key) const {
    for (const auto& e : buckets_[BucketOf(key)])
        if (e.first == key) return &e.second;
    return nullptr;
}

TIEDictValue* TIEDictionary::Get(const std::string& key) {
    for (auto& e : buckets_[BucketOf(key)])
        if (e.first == key) return &e.second;
    return nullptr;
}

const TIEDictionary* TIEDictionary::GetDictionary(const std::string& key) const {
    const TIEDictValue* v = Get(key);
    return v ? v->AsDictionary() : nullptr;
}

// A key of another kind also yields def, so an integer entry read as text gives def, not "".
std::string TIEDictionary::GetString(const std::string& key, const std::string& def) const {
    const TIEDictValue* v = Get(key);
    return v && v->GetKind() == TIEDictValue::vkString ? v->AsString() : def;
}

bool TIEDictionary::Remove(const std::string& key) {
    auto& bucket = buckets_[BucketOf(key)];
    for (auto it = bucket.begin(); it != bucket.end(); ++it)
        if (it->first == key) {
            bucket.erase(it);
            --count_;
            return true;
        }
    return false;
}

void TIEDictionary::Clear() {
    if (count_ == 0) return;
    for (auto& b : buckets_) b.clear();
    count_ = 0;
}

// Each entry goes through Insert, so it is rehashed into this table's own bucket count; the self
// check matters because Clear would otherwise empty the source first.
void TIEDictionary::Assign(const TIEDictionary& other) {
    if (this == &other) return;
    Clear();
    for (const auto& b : other.buckets_)
        for (const auto& e : b) Insert(e.first, e.second);
}

// The order follows bucket index, then insertion within a bucket, not the overall insertion order.
std::vector<std::string> TIEDictionary::Keys() const {
    std::vector<std::string> keys;
    keys.reserve(static_cast<size_t>(count_));
    for (const auto& b : buckets_)
        for (const auto& e : b) keys.push_back(e.first);
    return keys;
}

// ---------------- XML to dictionary ----------------

namespace {

// Nested element dictionaries are small; the big table is for the record's.
constexpr int kNestedBuckets = 31;
// Deeper content is dropped rather than risking the stack on hostile input.
constexpr int kMaxDepth = 200;

TIEDictValue ElementValue(const pugi::xml_node& node, int depth);

// Adds value under name; a name met again turns the entry into a list.
void AddNamed(TIEDictionary& dict, const std::string& name, TIEDictValue value) {
    TIEDictValue* existing = dict.Get(name);
    if (!existing) {
        dict.Insert(name, std::move(value));
        return;
    }
    std::vector<TIEDictValue> list;
    // An existing list is copied and extended; ElementValue never returns a list, so only an
    // earlier repetition makes one. E.g. three <li> siblings: the second turns the entry into a
    // two-item list, the third makes it three.
    if (existing->GetKind() == TIEDictValue::vkList)
        list = existing->AsList();
    else
        list.push_back(std::move(*existing));
    list.push_back(std::move(value));
    *existing = TIEDictValue(std::move(list));
}

void AddChildren(TIEDictionary& dict, const pugi::xml_node& parent, int depth) {
    // Trace: the root is ElementValue at depth 1, so an element at depth 200 keeps its attributes
    // and text but loses its child elements.
    if (depth >= kMaxDepth) return;
    for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling())
        if (child.type() == pugi::node_element) AddNamed(dict, child.name(), ElementValue(child, depth + 1));
}

TIEDictValue ElementValue(const pugi::xml_node& node, int depth) {
    bool hasElements = false;
    std::string text;
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element)
            hasElements = true;
        else if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
            text += child.value();
    }
    // A leaf stays plain text even when it is only whitespace: <a> </a> keeps " ", because the
    // parse keeps a lone whitespace child.
    if (!hasElements && !node.first_attribute()) return TIEDictValue(std::move(text));

    // Attributes go in first, so a child element named like an attribute turns that entry into a
    // list holding both.
    TIEDictionary dict(kNestedBuckets);
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
        dict.Insert(a.name(), TIEDictValue(std::string(a.value())));
    AddChildren(dict, node, depth);
    // Whitespace between child elements is layout, not content.
    if (text.find_first_not_of(" \t\r\n") != std::string::npos) dict.Insert("#text", TIEDictValue(std::move(text)));
    return TIEDictValue(std::move(dict));
}

}  // namespace

// Clearing first makes every false return leave out empty; the top level keeps out's own bucket
// count.
bool IEParseXmlToDictionary(const std::string& xml, TIEDictionary& out) {
    out.Clear();
    if (xml.empty()) return false;
    pugi::xml_document doc;
    // Packets are often padded with zero bytes or whitespace after the
    // closing processing instruction; a zero ends the text.
    size_t len = xml.size();
    // E.g. a 4000-byte buffer whose text ends at byte 3100, followed by zero padding, is parsed as
    // its first 3100 bytes.
    if (const void* z = std::memchr(xml.data(), 0, len)) len = static_cast<size_t>(static_cast<const char*>(z) - xml.data());
    // The buffer is read as UTF-8 whatever an XML declaration inside it says.
    pugi::xml_parse_result res =
        doc.load_buffer(xml.data(), len, pugi::parse_default | pugi::parse_ws_pcdata_single, pugi::encoding_utf8);
    if (!res) return false;
    AddChildren(out, doc, 0);
    return true;
}
