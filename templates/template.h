// Template: a page text with insertion points {{.Title}}, {{.Content}} and {{.Nonce}}, parsed
// once into literal text plus insertions, each escaped for the context an HTML scan finds it in:
// HTML text, title/textarea text, a double-quoted attribute, a quoted script string. Content (an
// HTML fragment) may stand only in HTML text, raw; any other placement is a parse error. Comments
// (HTML, script // and /* */, style /* */) are dropped. Script scanning tracks string literals
// (so "ws://" is no comment) but not regular-expression literals: page scripts must not use them.
// The scan also collects what the page text runs without a nonce, for the page's policy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "templates/page_model.h"

namespace quenzel::templates {

class Template {
 public:
  // Parses `text` under `name` (used in error texts). Fails for a malformed action, an unknown
  // field, an unterminated comment, tag or string, or an insertion in a context it cannot escape.
  static Result<Template> parse(std::string_view name, std::string_view text);

  // Fills the insertion points from `model`. Reserves the output's largest possible size first.
  std::string execute(const PageModel& model) const;
  // The same page as consecutive pieces to be sent one after another: the first raw Content
  // insertion is model.Content itself, moved rather than copied.
  std::vector<std::string> executeParts(PageModel&& model) const;

  const std::string& name() const { return name_; }

  // The text of each event-handler attribute of the page text (onclick="..."), and each digest
  // that the integrity attribute of one of its script elements names; in page order, each once.
  const std::vector<std::string>& handlers() const { return handlers_; }
  const std::vector<std::string>& scriptDigests() const { return scriptDigests_; }

 private:
  friend class Parser;

  enum class Field : std::uint8_t { title, content, nonce };
  enum class Escape : std::uint8_t { none, html, jsString };
  struct Insertion {
    std::size_t offset;  // position in literal_ where the value goes
    Field field;
    Escape escape;
  };

  Template() = default;

  static const std::string& valueOf(Field field, const PageModel& model);
  // Appends value to out with the insertion's escaping.
  static void writeInsertion(std::string& out, Escape escape, const std::string& value);

  std::string name_;
  std::string literal_;  // the page text with comments and actions removed
  std::vector<Insertion> insertions_;
  std::vector<std::string> handlers_;
  std::vector<std::string> scriptDigests_;
};

}  // namespace quenzel::templates
