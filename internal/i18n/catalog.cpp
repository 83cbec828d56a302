#include "internal/i18n/catalog.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <nlohmann/json.hpp>

namespace tqr::i18n {

namespace {

using json = nlohmann::json;

// Builds the catalog straight from the parser's events, without a document
// in between: decoding both catalogs happens on every start of the program.
// The first problem of each kind is kept and the parse goes on to the end,
// so a syntax error anywhere wins over the rest, as it would for a document.
class CatalogReader final : public nlohmann::json_sax<json> {
 public:
  std::expected<Catalog, std::string> result() && {
    if (!syntax_.empty()) return std::unexpected(std::move(syntax_));
    if (!not_object_.empty()) {
      return std::unexpected("catalog must be a JSON object, not " + not_object_);
    }
    if (!duplicate_.empty()) {
      return std::unexpected("key \"" + duplicate_ + "\" appears more than once");
    }
    if (!not_text_.empty()) return std::unexpected(std::move(not_text_));
    return std::move(cat_);
  }

  bool null() override { return other("null"); }
  bool boolean(bool) override { return other("boolean"); }
  bool number_integer(number_integer_t) override { return other("number"); }
  bool number_unsigned(number_unsigned_t) override { return other("number"); }
  bool number_float(number_float_t, const string_t&) override { return other("number"); }
  bool binary(binary_t&) override { return other("binary"); }
  bool string(string_t& text) override {
    if (depth_ == 0) return other("string");
    if (depth_ == 1 && fresh_key_) {
      cat_.order.push_back(key_);
      cat_.texts.emplace(key_, std::move(text));
    }
    return true;
  }
  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    if (depth_ != 1) return true;
    fresh_key_ = !cat_.texts.contains(k) && !listed(k);
    if (!fresh_key_ && duplicate_.empty()) duplicate_ = k;
    key_ = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    syntax_ = e.what();
    return false;
  }

 private:
  // A key whose value was not a text is in no table; keep it in mind so that
  // a second one is still a duplicate.
  bool listed(const std::string& k) const {
    return std::find(other_keys_.begin(), other_keys_.end(), k) != other_keys_.end();
  }
  // A value that is not a text, or a top level that is not an object.
  bool other(const char* type) {
    if (depth_ == 0) {
      if (not_object_.empty()) not_object_ = type;
    } else if (depth_ == 1) {
      if (fresh_key_) other_keys_.push_back(key_);
      if (not_text_.empty()) {
        not_text_ = "value of \"" + key_ + "\" must be a string, not " + type;
      }
    }
    return true;
  }
  bool open(bool object) {
    if (depth_ == 0 && !object) other("array");
    if (depth_ == 1) other(object ? "object" : "array");
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  Catalog cat_;
  int depth_ = 0;
  std::string key_;
  bool fresh_key_ = false;
  std::vector<std::string> other_keys_;
  std::string syntax_, not_object_, duplicate_, not_text_;
};

}  // namespace

std::expected<Catalog, std::string> decodeCatalog(std::string_view bytes) {
  CatalogReader reader;
  try {
    json::sax_parse(bytes.begin(), bytes.end(), &reader);
  } catch (const json::exception& e) {  // the reader reports errors itself; just in case
    return std::unexpected(std::string(e.what()));
  }
  return std::move(reader).result();
}

std::optional<std::string_view> findText(std::span<const CatalogEntry> sorted,
                                         std::string_view key) {
  const auto it = std::ranges::lower_bound(sorted, key, {}, &CatalogEntry::key);
  if (it == sorted.end() || it->key != key) return std::nullopt;
  return it->text;
}

Catalog catalogFromTable(std::span<const CatalogEntry> entries) {
  Catalog cat;
  cat.order.reserve(entries.size());
  for (const CatalogEntry& e : entries) {
    cat.order.emplace_back(e.key);
    cat.texts.emplace(e.key, e.text);
  }
  return cat;
}

Catalog mustDecode(std::string_view code, std::string_view bytes) {
  auto cat = decodeCatalog(bytes);
  if (!cat) {
    std::fprintf(stderr, "i18n %.*s: %s\n", static_cast<int>(code.size()), code.data(),
                 cat.error().c_str());
    std::fflush(stderr);
    std::exit(2);
  }
  return std::move(*cat);
}

}  // namespace tqr::i18n
