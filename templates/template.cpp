// The template parser: one pass over the page text with a small HTML state machine (text, tags
// and attributes, title/textarea text, script and style bodies with their strings and comments).
// Literal text is copied into one buffer, comments are left out, and each action records where
// its value goes and how it is escaped. Execution then only appends slices and escaped values.
#include "templates/template.h"

#include <algorithm>

#include "base/ascii.h"
#include "templates/escape.h"

namespace quenzel::templates {
namespace {

bool isHtmlSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// True when `s` at `pos` starts with `word`, ASCII letters compared without regard to case.
bool startsWithNoCase(std::string_view s, std::size_t pos, std::string_view word) {
  if (s.size() - pos < word.size()) {
    return false;
  }
  for (std::size_t k = 0; k < word.size(); ++k) {
    if (ascii::toLower(s[pos + k]) != word[k]) {
      return false;
    }
  }
  return true;
}

// Attributes whose values are URLs, script or style: HTML escaping alone does not make an
// inserted value safe there, so the parser refuses insertions in them.
bool isUnsafeAttribute(std::string_view name) {
  if (name.size() >= 2 && name[0] == 'o' && name[1] == 'n') {
    return true;
  }
  static constexpr std::string_view kNames[] = {
      "style",  "href",       "src",        "srcset",   "action",    "formaction", "cite",
      "data",   "poster",     "background", "longdesc", "usemap",    "manifest",   "codebase",
      "srcdoc", "xlink:href", "ping",       "content",  "http-equiv"};
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

}  // namespace

class Parser {
 public:
  Parser(std::string_view name, std::string_view src) : src_(src) { t_.name_ = std::string(name); }

  Result<Template> run() {
    t_.literal_.reserve(src_.size());
    while (i_ < src_.size()) {
      if (src_.compare(i_, 2, "{{") == 0) {
        if (Result<void> r = action(); !r) {
          return r.error();
        }
        continue;
      }
      Result<void> r = step();
      if (!r) {
        return r.error();
      }
    }
    if (state_ != State::text && state_ != State::rawText && state_ != State::script &&
        state_ != State::style) {
      return fail("unexpected end of text inside a tag");
    }
    if ((state_ == State::script || state_ == State::style) && code_ != Code::plain) {
      return fail("unexpected end of text inside a script or style string");
    }
    return std::move(t_);
  }

 private:
  enum class State : std::uint8_t {
    text,           // HTML text
    tag,            // inside a tag, between attributes
    attrName,       // just after an attribute name
    beforeValue,    // after "="
    valueDq,        // double-quoted attribute value
    valueSq,        // single-quoted attribute value
    valueUnquoted,  // unquoted attribute value
    rawText,        // title or textarea text (no tags, no comments)
    script,         // script element body
    style,          // style element body
  };
  // Where a script or style body is between its tokens.
  enum class Code : std::uint8_t { plain, dq, sq, backtick };

  Error fail(std::string_view message) const {
    const auto line = 1 + std::count(src_.begin(), src_.begin() + static_cast<long>(i_), '\n');
    return Error("template: " + t_.name_ + ":" + std::to_string(line) + ": " +
                 std::string(message));
  }

  void copy(std::size_t count) {
    t_.literal_.append(src_.substr(i_, count));
    i_ += count;
  }

  // {{.Field}} with optional spaces inside the braces.
  Result<void> action() {
    const std::size_t close = src_.find("}}", i_ + 2);
    if (close == std::string_view::npos) {
      return fail("unclosed action");
    }
    std::string_view body = src_.substr(i_ + 2, close - i_ - 2);
    while (!body.empty() && body.front() == ' ') {
      body.remove_prefix(1);
    }
    while (!body.empty() && body.back() == ' ') {
      body.remove_suffix(1);
    }
    Template::Field field;
    if (body == ".Title") {
      field = Template::Field::title;
    } else if (body == ".Content") {
      field = Template::Field::content;
    } else if (body == ".Nonce") {
      field = Template::Field::nonce;
    } else {
      return fail("unsupported action {{" + std::string(body) + "}}");
    }
    if ((state_ == State::text || state_ == State::rawText) && afterOpenAngle()) {
      return fail("an insertion cannot stand where a tag name belongs");
    }
    Template::Escape escape = Template::Escape::none;
    const bool content = field == Template::Field::content;
    switch (state_) {
      case State::text:
        escape = content ? Template::Escape::none : Template::Escape::html;
        break;
      case State::rawText:
        if (content) {
          return fail("{{.Content}} cannot stand in " + tagName_ + " text");
        }
        escape = Template::Escape::html;
        break;
      case State::valueDq:
        if (content) {
          return fail("{{.Content}} cannot stand in an attribute value");
        }
        if (isUnsafeAttribute(attrName_)) {
          return fail("no escaping for an insertion in the attribute " + attrName_);
        }
        escape = Template::Escape::html;
        break;
      case State::script:
        if (code_ != Code::dq && code_ != Code::sq) {
          return fail("an insertion in a script must stand inside a quoted string");
        }
        if (content) {
          return fail("{{.Content}} cannot stand in a script string");
        }
        escape = Template::Escape::jsString;
        break;
      default:
        return fail("no escaping for an insertion in this context");
    }
    t_.insertions_.push_back({t_.literal_.size(), field, escape});
    i_ = close + 2;
    return {};
  }

  // True when the output so far ends in "<" or "</" with no insertion after it: a value there
  // could complete a tag name ("script", "title x").
  bool afterOpenAngle() const {
    const std::string& out = t_.literal_;
    if (!t_.insertions_.empty() && t_.insertions_.back().offset == out.size()) {
      return false;
    }
    return !out.empty() && (out.back() == '<' || (out.size() >= 2 && out.ends_with("</") &&
                                                  (t_.insertions_.empty() ||
                                                   t_.insertions_.back().offset < out.size() - 1)));
  }

  Result<void> step() {
    switch (state_) {
      case State::text:
        return stepText();
      case State::tag:
        return stepTag();
      case State::attrName:
        if (isHtmlSpace(src_[i_])) {
          copy(1);
        } else if (src_[i_] == '=') {
          copy(1);
          state_ = State::beforeValue;
        } else {
          state_ = State::tag;
        }
        return {};
      case State::beforeValue:
        if (isHtmlSpace(src_[i_])) {
          copy(1);
        } else if (src_[i_] == '"') {
          copy(1);
          beginValue(State::valueDq);
        } else if (src_[i_] == '\'') {
          copy(1);
          beginValue(State::valueSq);
        } else if (src_[i_] == '>') {
          state_ = State::tag;
        } else {
          beginValue(State::valueUnquoted);
        }
        return {};
      case State::valueDq:
      case State::valueSq:
        return copyQuotedValue(state_ == State::valueDq ? '"' : '\'');
      case State::valueUnquoted:
        if (isHtmlSpace(src_[i_]) || src_[i_] == '>') {
          state_ = State::tag;
          return endValue();
        }
        copy(1);
        return {};
      case State::rawText:
        if (atEndTag(tagName_)) {
          beginTag(true);
        } else {
          copy(1);
        }
        return {};
      case State::script:
        return stepCode(true);
      case State::style:
        return stepCode(false);
    }
    return {};
  }

  Result<void> copyQuotedValue(char quote) {
    std::size_t j = i_;
    while (j < src_.size() && src_[j] != quote && src_.compare(j, 2, "{{") != 0) {
      ++j;
    }
    copy(j - i_);
    if (i_ < src_.size() && src_[i_] == quote) {
      Result<void> r = endValue();
      copy(1);
      state_ = State::tag;
      return r;
    }
    return {};
  }

  void beginValue(State state) {
    state_ = state;
    valueStart_ = t_.literal_.size();
  }

  // At the end of an attribute value: keeps the page text's own event-handler texts and its
  // script elements' digests. Their text must be literal as written, since a policy hashes or
  // names exactly what the browser reads.
  Result<void> endValue() {
    const bool handler = attrName_.size() > 2 && attrName_.starts_with("on");
    const bool digests = tagName_ == "script" && attrName_ == "integrity";
    if (endTag_ || (!handler && !digests)) {
      return {};
    }
    const std::string value = t_.literal_.substr(valueStart_);
    if (value.find('&') != std::string::npos ||
        (!t_.insertions_.empty() && t_.insertions_.back().offset >= valueStart_)) {
      return fail("the attribute " + attrName_ + " must be literal text without references");
    }
    if (handler) {
      addOnce(t_.handlers_, value);
      return {};
    }
    std::size_t k = 0;
    while (k < value.size()) {
      while (k < value.size() && isHtmlSpace(value[k])) {
        ++k;
      }
      std::size_t end = k;
      while (end < value.size() && !isHtmlSpace(value[end])) {
        ++end;
      }
      if (end > k) {
        addOnce(t_.scriptDigests_, value.substr(k, end - k));
      }
      k = end;
    }
    return {};
  }

  static void addOnce(std::vector<std::string>& list, std::string value) {
    if (std::find(list.begin(), list.end(), value) == list.end()) {
      list.push_back(std::move(value));
    }
  }

  Result<void> stepText() {
    const char c = src_[i_];
    if (c != '<') {
      std::size_t j = i_;
      while (j < src_.size() && src_[j] != '<' && src_.compare(j, 2, "{{") != 0) {
        ++j;
      }
      copy(j - i_);
      return {};
    }
    if (src_.compare(i_, 4, "<!--") == 0) {
      // As in HTML, "<!-->" and "<!--->" are complete (empty) comments.
      const std::size_t end = src_.find("-->", i_ + 2);
      if (end == std::string_view::npos) {
        return fail("unterminated comment");
      }
      dropComment(end + 3, "");
      return {};
    }
    if (src_.compare(i_, 2, "<!") == 0 || src_.compare(i_, 2, "<?") == 0) {
      const std::size_t end = src_.find('>', i_);
      if (end == std::string_view::npos) {
        return fail("unterminated declaration");
      }
      if (src_.substr(i_, end - i_).find("{{") != std::string_view::npos) {
        return fail("no escaping for an insertion in a declaration");
      }
      copy(end + 1 - i_);
      return {};
    }
    if (i_ + 1 < src_.size() && ascii::isAlpha(src_[i_ + 1])) {
      beginTag(false);
      return {};
    }
    if (i_ + 2 < src_.size() && src_[i_ + 1] == '/' && ascii::isAlpha(src_[i_ + 2])) {
      beginTag(true);
      return {};
    }
    copy(1);
    return {};
  }

  // At "<name" or "</name": copies the tag's name and enters the tag.
  void beginTag(bool endTag) {
    const std::size_t start = i_ + (endTag ? 2 : 1);
    std::size_t j = start;
    while (j < src_.size() && !isHtmlSpace(src_[j]) && src_[j] != '/' && src_[j] != '>' &&
           src_.compare(j, 2, "{{") != 0) {
      ++j;
    }
    tagName_.clear();
    for (std::size_t k = start; k < j; ++k) {
      tagName_.push_back(ascii::toLower(src_[k]));
    }
    endTag_ = endTag;
    copy(j - i_);
    state_ = State::tag;
  }

  Result<void> stepTag() {
    const char c = src_[i_];
    if (isHtmlSpace(c) || c == '/') {
      copy(1);
      return {};
    }
    if (c == '>') {
      copy(1);
      state_ = State::text;
      if (!endTag_) {
        if (tagName_ == "script") {
          state_ = State::script;
          code_ = Code::plain;
        } else if (tagName_ == "style") {
          state_ = State::style;
          code_ = Code::plain;
        } else if (tagName_ == "title" || tagName_ == "textarea") {
          state_ = State::rawText;
        }
      }
      return {};
    }
    std::size_t j = i_;
    while (j < src_.size() && !isHtmlSpace(src_[j]) && src_[j] != '/' && src_[j] != '>' &&
           src_[j] != '=' && src_.compare(j, 2, "{{") != 0) {
      ++j;
    }
    if (j == i_) {  // a stray "=" or quote where a name belongs: keep it as part of a name
      j = i_ + 1;
    }
    attrName_.clear();
    for (std::size_t k = i_; k < j; ++k) {
      attrName_.push_back(ascii::toLower(src_[k]));
    }
    copy(j - i_);
    state_ = State::attrName;
    return {};
  }

  // True at "</name" followed by white space, "/" or ">" (the end of a raw-text element).
  bool atEndTag(std::string_view name) const {
    if (src_.compare(i_, 2, "</") != 0 || !startsWithNoCase(src_, i_ + 2, name)) {
      return false;
    }
    const std::size_t after = i_ + 2 + name.size();
    return after < src_.size() &&
           (isHtmlSpace(src_[after]) || src_[after] == '/' || src_[after] == '>');
  }

  // A script (js) or style body: strings are copied as they are, comments are dropped.
  Result<void> stepCode(bool js) {
    const std::string_view endName = js ? "script" : "style";
    if (atEndTag(endName)) {
      if (code_ != Code::plain) {
        return fail("the element ends inside a string");
      }
      beginTag(true);
      return {};
    }
    const char c = src_[i_];
    if (code_ != Code::plain) {
      const char quote = code_ == Code::dq ? '"' : code_ == Code::sq ? '\'' : '`';
      if (c == '\\') {
        const bool crlf = src_.compare(i_ + 1, 2, "\r\n") == 0;
        copy(std::min(crlf ? std::size_t{3} : std::size_t{2}, src_.size() - i_));
      } else if (c == quote) {
        copy(1);
        code_ = Code::plain;
      } else if ((c == '\n' || c == '\r') && code_ != Code::backtick) {
        return fail("unterminated string");
      } else if (code_ == Code::backtick && src_.compare(i_, 2, "${") == 0) {
        return fail("template literal substitutions are not supported");
      } else {
        copy(1);
      }
      return {};
    }
    if (c == '"' || c == '\'' || (js && c == '`')) {
      code_ = c == '"' ? Code::dq : c == '\'' ? Code::sq : Code::backtick;
      copy(1);
      return {};
    }
    if (src_.compare(i_, 2, "/*") == 0) {
      const std::size_t end = src_.find("*/", i_ + 2);
      if (end == std::string_view::npos) {
        return fail("unterminated comment");
      }
      const std::string_view body = src_.substr(i_, end - i_);
      if (findNoCase(body, js ? "</script" : "</style")) {
        return fail("the element ends inside a comment");
      }
      const bool multiline = body.find('\n') != std::string_view::npos;
      dropComment(end + 2, multiline ? "\n" : " ");
      return {};
    }
    if (js && src_.compare(i_, 2, "//") == 0) {
      std::size_t end = i_ + 2;
      while (end < src_.size() && src_[end] != '\n' && src_[end] != '\r' &&
             !(src_[end] == '<' && startsWithNoCase(src_, end, "</script"))) {
        ++end;
      }
      trimLineEnd();
      dropComment(end, "");
      return {};
    }
    if (js && src_.compare(i_, 4, "<!--") == 0) {
      return fail("\"<!--\" in a script is not supported");
    }
    copy(1);
    return {};
  }

  static bool findNoCase(std::string_view s, std::string_view word) {
    for (std::size_t k = 0; k + word.size() <= s.size(); ++k) {
      if (startsWithNoCase(s, k, word)) {
        return true;
      }
    }
    return false;
  }

  // Start of the output's current line, and whether it holds only spaces and tabs so far (an
  // insertion on the line counts as content).
  bool lineBlankSoFar(std::size_t& lineStart) const {
    const std::string& out = t_.literal_;
    const std::size_t nl = out.rfind('\n');
    lineStart = nl == std::string::npos ? 0 : nl + 1;
    if (!t_.insertions_.empty() && t_.insertions_.back().offset >= lineStart) {
      return false;
    }
    return std::all_of(out.begin() + static_cast<long>(lineStart), out.end(),
                       [](char ch) { return ch == ' ' || ch == '\t'; });
  }

  // Drops spaces and tabs before a line comment, back to the last insertion at most.
  void trimLineEnd() {
    std::string& out = t_.literal_;
    const std::size_t floor = t_.insertions_.empty() ? 0 : t_.insertions_.back().offset;
    while (out.size() > floor && (out.back() == ' ' || out.back() == '\t')) {
      out.pop_back();
    }
  }

  // Skips the comment ending at `end`. A comment alone on its line takes the whole line with it;
  // otherwise `replacement` stands in its place (a space or newline keeps script tokens apart).
  void dropComment(std::size_t end, std::string_view replacement) {
    std::size_t lineStart = 0;
    const bool blankBefore = lineBlankSoFar(lineStart);
    std::size_t j = end;
    while (j < src_.size() && (src_[j] == ' ' || src_[j] == '\t')) {
      ++j;
    }
    std::size_t newline = 0;
    if (j < src_.size() && src_[j] == '\n') {
      newline = 1;
    } else if (src_.compare(j, 2, "\r\n") == 0) {
      newline = 2;
    }
    if (blankBefore && (newline > 0 || j == src_.size())) {
      t_.literal_.resize(lineStart);
      i_ = j + newline;
      return;
    }
    t_.literal_.append(replacement);
    i_ = end;
  }

  std::string_view src_;
  std::size_t i_ = 0;
  Template t_;
  State state_ = State::text;
  Code code_ = Code::plain;
  std::string tagName_;
  std::string attrName_;
  std::size_t valueStart_ = 0;  // where the current attribute value starts in the output
  bool endTag_ = false;
};

Result<Template> Template::parse(std::string_view name, std::string_view text) {
  return Parser(name, text).run();
}

const std::string& Template::valueOf(Field field, const PageModel& model) {
  switch (field) {
    case Field::title:
      return model.Title;
    case Field::content:
      return model.Content;
    case Field::nonce:
      break;
  }
  return model.Nonce;
}

void Template::writeInsertion(std::string& out, Escape escape, const std::string& value) {
  switch (escape) {
    case Escape::none:
      out.append(value);
      break;
    case Escape::html:
      writeHtmlEscaped(out, value);
      break;
    case Escape::jsString:
      writeJsStringEscaped(out, value);
      break;
  }
}

std::string Template::execute(const PageModel& model) const {
  std::size_t size = literal_.size();
  for (const Insertion& ins : insertions_) {
    const std::string& value = valueOf(ins.field, model);
    const std::size_t growth = ins.escape == Escape::none   ? 1
                               : ins.escape == Escape::html ? kHtmlEscapeMaxGrowth
                                                            : kJsStringEscapeMaxGrowth;
    size += value.size() * growth;
  }
  std::string out;
  out.reserve(size);
  std::size_t pos = 0;
  for (const Insertion& ins : insertions_) {
    out.append(literal_, pos, ins.offset - pos);
    pos = ins.offset;
    writeInsertion(out, ins.escape, valueOf(ins.field, model));
  }
  out.append(literal_, pos, std::string::npos);
  return out;
}

std::vector<std::string> Template::executeParts(PageModel&& model) const {
  std::vector<std::string> parts;
  parts.reserve(3);
  std::string out;
  bool contentMoved = false;
  std::size_t pos = 0;
  for (const Insertion& ins : insertions_) {
    out.append(literal_, pos, ins.offset - pos);
    pos = ins.offset;
    if (ins.field == Field::content && ins.escape == Escape::none && !contentMoved) {
      parts.push_back(std::move(out));
      out.clear();
      parts.push_back(std::move(model.Content));
      contentMoved = true;
      continue;
    }
    writeInsertion(out, ins.escape, valueOf(ins.field, model));
  }
  out.append(literal_, pos, std::string::npos);
  parts.push_back(std::move(out));
  return parts;
}

}  // namespace quenzel::templates
