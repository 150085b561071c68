#include "store/flat_table_file.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <type_traits>

#include "store/json_places.h"
#include "util/json_text.h"

namespace sk {

namespace {

using Json = nlohmann::json;

// Reads a JSON object of flat members straight into a table, without building a document: a
// ledger holds hundreds of thousands of names. Any other shape stops the parse and says where.
template <typename Table>
class FlatObjectReader : public nlohmann::json_sax<Json> {
 public:
  using Value = std::decay_t<decltype(*std::declval<Table&>().find(""))>;
  static constexpr bool kNumbers = std::is_same_v<Value, std::int64_t>;

  FlatObjectReader(Table& table, const std::string& text, const char*& readTo)
      : table_(table), text_(text), readTo_(readTo) {}

  const std::string& problem() const { return problem_; }

  bool start_object(std::size_t) override {
    if (opened_) return wrongValue();  // a nested object
    opened_ = true;
    return true;
  }
  bool end_object() override { return true; }
  bool key(string_t& name) override {
    key_ = std::move(name);
    keyEnd_ = static_cast<std::size_t>(readTo_ - text_.data());
    return true;
  }
  bool number_integer(number_integer_t v) override { return take(static_cast<std::int64_t>(v)); }
  bool number_unsigned(number_unsigned_t v) override {
    if (v > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max()))
      return tooLarge();
    return take(static_cast<std::int64_t>(v));
  }
  bool string(string_t& v) override { return take(std::move(v)); }
  bool number_float(number_float_t, const string_t& written) override {
    // Digits alone that the parser read as a fraction are a whole number beyond 64 bits.
    if (written.find_first_of(".eE") == std::string::npos) return tooLarge();
    return wrongValue();
  }
  bool null() override { return wrongValue(); }
  bool boolean(bool) override { return wrongValue(); }
  bool binary(binary_t&) override { return wrongValue(); }
  bool start_array(std::size_t) override { return wrongValue(); }
  bool end_array() override { return false; }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& e) override {
    problem_ = parserMessage(text_, position, e);
    return false;
  }

 private:
  template <typename V>
  bool take(V&& v) {
    if constexpr (std::is_convertible_v<V, Value>) {
      if (!opened_) return wrongValue();
      table_.set(key_, std::forward<V>(v));
      return true;
    } else {
      return wrongValue();  // text where a number belongs, or a number where text belongs
    }
  }
  bool wrongValue() {
    if (!opened_) {
      problem_ = placeOf(text_, skipBlanks(text_, 0)) + ": " + kNotAnObject;
    } else {
      problem_ = placeOf(text_, valueAfterKey(text_, keyEnd_)) + ": the value of " +
                 shownName(key_) +
                 (kNumbers ? " must be a whole number" : " must be a text in quotes");
    }
    return false;
  }
  bool tooLarge() {
    if (!kNumbers || !opened_) return wrongValue();
    problem_ = placeOf(text_, valueAfterKey(text_, keyEnd_)) + ": the value of " + shownName(key_) +
               " is too large for a whole number";
    return false;
  }

  Table& table_;
  const std::string& text_;
  const char*& readTo_;
  std::string key_;
  std::size_t keyEnd_ = 0;
  bool opened_ = false;
  std::string problem_;
};

template <typename Table>
bool readFlatObject(const std::string& text, Table& table, std::string& problem) {
  // One comma per member after the first (more if names hold commas): saves rehashing a ledger.
  table.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), ',')) + 1);
  const char* readTo = nullptr;
  FlatObjectReader<Table> reader(table, text, readTo);
  bool read = false;
  try {
    read = parseTracked(text, reader, readTo);
  } catch (const std::exception& e) {
    problem = printable(e.what());
    return false;
  }
  if (!read) problem = printable(reader.problem().empty() ? kNotAnObject : reader.problem());
  return read;
}

template <typename V>
std::size_t estimatedSize(const OrderedMap<V>& table, std::size_t perEntry) {
  std::size_t size = 2;
  for (const auto& [key, value] : table) {
    size += key.size() + perEntry;
    if constexpr (std::is_same_v<V, std::string>) size += value.size();
  }
  return size;
}

// Writes a table as one JSON object, calling afterEntry once each member is written; stops early
// when it returns false.
template <typename V, typename AfterEntry>
bool emitFlatObject(JsonWriter& json, const OrderedMap<V>& table, AfterEntry afterEntry) {
  json.beginObject();
  for (const auto& [key, value] : table) {
    json.key(key).value(value);
    if (!afterEntry()) return false;
  }
  json.endObject();
  return true;
}

template <typename V>
std::string flatObjectJson(const OrderedMap<V>& table, std::size_t perEntry) {
  JsonWriter json;
  json.reserve(estimatedSize(table, perEntry));
  emitFlatObject(json, table, [] { return true; });
  return json.take();
}

// Writes a table's JSON a piece at a time. Building the whole text first would take tens of
// megabytes for a big ledger: above malloc's mmap threshold, so every save mapped fresh memory and
// page-faulted through all of it. One buffer of a fixed size instead, refilled.
constexpr std::size_t kWriteChunk = 256 * 1024;

template <typename V>
FileStatus writeFlatObject(WritableFile& file, const OrderedMap<V>& table) {
  JsonWriter json;
  json.reserve(kWriteChunk + kWriteChunk / 4);  // room for the member that crosses the mark
  FileStatus status;
  const auto drain = [&] {
    status = file.append(json.str());
    json.clearWritten();
    return status.ok();
  };
  if (emitFlatObject(json, table, [&] { return json.str().size() < kWriteChunk || drain(); }))
    drain();
  return status;
}

}  // namespace

bool readWholeNumberTable(const std::string& text, OrderedMap<std::int64_t>& table,
                          std::string& problem) {
  return readFlatObject(text, table, problem);
}

bool readTextTable(const std::string& text, OrderedMap<std::string>& table, std::string& problem) {
  return readFlatObject(text, table, problem);
}

std::string flatTableJson(const OrderedMap<std::int64_t>& table) {
  return flatObjectJson(table, 26);
}

std::string flatTableJson(const OrderedMap<std::string>& table) {
  return flatObjectJson(table, 8);
}

FileStatus writeFlatTable(WritableFile& file, const OrderedMap<std::int64_t>& table) {
  return writeFlatObject(file, table);
}

FileStatus writeFlatTable(WritableFile& file, const OrderedMap<std::string>& table) {
  return writeFlatObject(file, table);
}

}  // namespace sk
