// Escapers for the contexts a page template can fill, each a 256-entry table that copies whole
// runs of safe bytes and writes nothing per character but the replacements. Bytes that are not
// valid UTF-8 pass through unchanged; only the JavaScript escaper looks at multi-byte sequences
// (for U+2028 and U+2029).
#pragma once

#include <string>
#include <string_view>

namespace quenzel::templates {

// HTML text, title text and double-quoted attribute values: NUL becomes U+FFFD, and " & ' + < >
// become &#34; &amp; &#39; &#43; &lt; &gt;. Nothing else changes.
void writeHtmlEscaped(std::string& out, std::string_view s);

// The inside of a quoted JavaScript string: controls as \u00XX (except \t \n \f \r), " & ' + < >
// as \u0022 \u0026 \u0027 \u002b \u003c \u003e, / as \/, \ as \\, U+2028/U+2029 as \u2028/\u2029.
void writeJsStringEscaped(std::string& out, std::string_view s);

// Markup characters only, for the index list: & < > " ' become &amp; &lt; &gt; &#34; &#39;.
void writeMarkupEscaped(std::string& out, std::string_view s);

// One URL path segment: every byte but A-Za-z0-9 - . _ ~ and ! $ & ' ( ) * + , ; = @ becomes
// %XX (upper-case hex), so "/", "%", ":", "?", "#", "\", spaces and non-ASCII bytes are encoded.
void writePathSegmentEscaped(std::string& out, std::string_view s);

// The most bytes one input byte can grow into under each escaper, for reserving output.
inline constexpr std::size_t kHtmlEscapeMaxGrowth = 5;
inline constexpr std::size_t kJsStringEscapeMaxGrowth = 6;

}  // namespace quenzel::templates
