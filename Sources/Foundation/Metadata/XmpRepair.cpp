/*
 * Turns an XMP packet that does not parse into one that does, trying mends from the least to the
 * most lossy. mendXmpPacket first cleans the bytes with losslessMends, then lets
 * withoutFaultyParts cut repeated properties and undeclared prefixes, and last has
 * rightsAndCreator collect two properties that packetWith writes into a new packet. The later
 * steps work on the cleaned text, and a result is taken only when xmpPacketFault finds nothing
 * wrong with it. Both readers of markup share one tokenizer, strict for the cutting and loose for
 * the last resort. Offsets in tokens and cuts are byte positions in the text that was tokenized,
 * so that text must stay unchanged while they are in use.
 */
#include "Foundation/Metadata/XmpRepair.h"

#include "Foundation/Metadata/MetadataIO.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string_view>

namespace tessary {
namespace {

// Packets far above any camera's or editor's (a JPEG holds 64 KB; TIFFs
// and sidecars a few hundred): larger ones are not mended.
constexpr std::size_t maxPacketBytes = std::size_t{8} << 20;
// Bounds the nesting withoutFaultyParts follows. Each element scans ahead for its closing token,
// so a token is visited about once per level above it; without the bound, deep nesting would make
// the work quadratic.
constexpr std::size_t maxDepth = 256;
// Past this many tokens both readers give up: the strict one returns none and the loose one yields
// an empty list, so the packet ends up left out with a warning.
constexpr std::size_t maxTokens = std::size_t{1} << 20;
// How many lost values a warning spells out; with 11 lost, 8 are listed and "and 3 more" follows.
constexpr std::size_t maxWarnedItems = 8;

// Names are compared by namespace and local part, so a packet may bind any prefix to these. The
// comparison is byte for byte with the declared value as written.
constexpr std::string_view rdfNamespace = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr std::string_view dcNamespace = "http://purl.org/dc/elements/1.1/";
// The xml prefix is bound to this by definition and needs no declaration.
constexpr std::string_view xmlNamespace = "http://www.w3.org/XML/1998/namespace";

// The four characters XML counts as white space. std::isspace would take others too and is
// undefined for negative char values, which UTF-8 bytes can be.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Text of white space alone becomes empty, which callers use to skip the indentation between tags.
std::string trimmed(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return std::string(text);
}

// The code must not exceed 0x10FFFF, or the lead byte would overflow its pattern. For 0xA9 the
// second branch applies: 0xC0 | 2 gives C2, and 0x80 | 0x29 gives A9.
void appendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The length of a well-formed UTF-8 sequence at `at` of a character XML
// allows, or 0.
std::size_t utf8Length(std::string_view text, std::size_t at) {
    // The conversion matters where char is signed: a byte such as 0xE2 would otherwise compare as
    // negative and match none of the ranges.
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(at);
    std::size_t length = 0;
    std::uint32_t code = 0;
    // C0 and C1 could only begin overlong forms, and leads above F4 only codes beyond Unicode, so
    // neither is accepted. Continuation bytes and ASCII also give 0; the caller handles ASCII
    // before asking.
    if (lead >= 0xC2 && lead <= 0xDF) length = 2, code = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3, code = lead & 0x0F;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4, code = lead & 0x07;
    else return 0;
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    // Two-byte forms need no check here because their lead starts at C2. E0 80 80, for example,
    // passes the byte patterns but yields code 0 and is overlong.
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    // Surrogates, FFFE and FFFF fit the UTF-8 pattern, but XML does not allow them as characters.
    if (overlong || (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE || code == 0xFFFF || code > 0x10FFFF) return 0;
    return length;
}

// "&name;" or "&#...;" that XML knows without a document type.
bool isReference(std::string_view text, std::size_t at) {
    const std::size_t semicolon = text.find(';', at);
    // At most 11 characters may stand between "&" and ";". This keeps a bare "&" from pairing with
    // a semicolon much further on.
    if (semicolon == std::string_view::npos || semicolon - at > 12) return false;
    const std::string_view body = text.substr(at + 1, semicolon - at - 1);
    if (body == "amp" || body == "lt" || body == "gt" || body == "quot" || body == "apos") return true;
    if (body.size() < 2 || body[0] != '#') return false;
    // XML allows only the lower-case x; with "&#X41;" the X is then tested as a decimal digit and
    // fails.
    const bool hex = body[1] == 'x';
    const std::string_view digits = body.substr(hex ? 2 : 1);
    // The emptiness test is needed because all_of is true for an empty range, so "&#x;" would
    // otherwise pass.
    return !digits.empty() && std::all_of(digits.begin(), digits.end(), [&](char c) {
        return (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    });
}

// Mends that lose nothing: what precedes the first "<" and follows the
// packet's end goes; bytes that are no UTF-8 are read as Latin-1 (what old
// tools wrote a "©" as); control characters XML forbids go; a bare "&" is
// escaped.
std::string losslessMends(std::string_view packet) {
    // A packet without any "<" is left at full length here and fails to parse later.
    if (const auto first = packet.find('<'); first != std::string_view::npos) packet.remove_prefix(first);
    // The outermost ending comes first, since the shorter ones lie inside it; the first one found
    // decides and the loop stops. rfind takes its last occurrence.
    for (const std::string_view end : {std::string_view("<?xpacket end"), std::string_view("</x:xmpmeta>"), std::string_view("</rdf:RDF>")}) {
        const auto at = packet.rfind(end);
        if (at == std::string_view::npos) continue;
        // The instruction's end has to be searched for, while an end tag is complete in itself.
        // Both give the position two bytes before the cut: "</rdf:RDF>" has 10 characters, so
        // close is at + 8 and the packet ends at + 10. An instruction without "?>" leaves the
        // packet uncut.
        const auto close = end[1] == '?' ? packet.find("?>", at) : at + end.size() - 2;
        if (close != std::string_view::npos) packet = packet.substr(0, close + 2);
        break;
    }
    std::string out;
    out.reserve(packet.size() + 16);
    for (std::size_t i = 0; i < packet.size();) {
        const auto c = static_cast<std::uint8_t>(packet[i]);
        if (c >= 0x80) {
            if (const std::size_t length = utf8Length(packet, i)) {
                out.append(packet.substr(i, length));
                i += length;
            } else {
                // Only this one byte is consumed, so the next is judged afresh and may start a
                // valid sequence. Latin-1 values equal their Unicode codes, so a lone E9 becomes
                // C3 A9.
                appendUtf8(out, c);
                ++i;
            }
            continue;
        }
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            ++i;
            continue;
        }
        // "AT&T" becomes "AT&amp;T", while "&lt;" stays. A name such as "&copy;" is escaped as
        // well, because XML does not define it without a document type.
        if (c == '&' && !isReference(packet, i)) out += "&amp;";
        else out += static_cast<char>(c);
        ++i;
    }
    return out;
}

// Decodes in a single pass, so output is not decoded again: "&amp;lt;" gives the text "&lt;" and
// not "<". What isReference refuses is copied as it stands.
std::string decodedText(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&' || !isReference(text, i)) {
            out += text[i];
            continue;
        }
        const std::size_t semicolon = text.find(';', i);
        const std::string_view body = text.substr(i + 1, semicolon - i - 1);
        if (body == "amp") out += '&';
        else if (body == "lt") out += '<';
        else if (body == "gt") out += '>';
        else if (body == "quot") out += '"';
        else if (body == "apos") out += '\'';
        else {
            const bool hex = body[1] == 'x';
            std::uint32_t code = 0;
            for (const char d : body.substr(hex ? 2 : 1)) {
                // Setting bit 0x20 folds A-F onto a-f. isReference has already vouched for the
                // digits, so no other character arrives here; "&#xA9;" gives 10 * 16 + 9 = 169.
                const std::uint32_t digit = d <= '9' ? static_cast<std::uint32_t>(d - '0') : static_cast<std::uint32_t>((d | 0x20) - 'a' + 10);
                code = code * (hex ? 16 : 10) + digit;
                // Stopping here keeps the next multiplication within 32 bits, however many digits
                // follow.
                if (code > 0x10FFFF) break;
            }
            // Zero and codes beyond Unicode have no character, so such a reference leaves nothing
            // in the text.
            if (code > 0 && code <= 0x10FFFF) appendUtf8(out, code);
        }
        // The loop's own increment then steps past the semicolon.
        i = semicolon;
    }
    return out;
}

// Serves element text and double-quoted attribute values alike, which is why the double quote is
// escaped and the apostrophe need not be.
std::string escapedText(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// A lenient tokenizer: tags with their attributes, text, and the rest
// (comments, processing instructions, CDATA) kept as they are.

struct Attribute {
    std::string name;
    std::string value; // as written, references not decoded
    // Because the range takes in the space before the name, cutting it leaves a well-formed tag:
    // removing c from <a b="1" c="2"> gives <a b="1">.
    std::size_t begin = 0, end = 0; // with its leading white space
};

// One piece of the text, from begin up to but not including end. Successive tokens adjoin without
// gaps, so together they cover the whole input. Only tags have a name, and only open and empty
// ones have attributes.
struct Token {
    enum class Kind { text, open, close, empty, other };
    Kind kind = Kind::text;
    std::size_t begin = 0, end = 0;
    std::string name;
    std::vector<Attribute> attributes;
};

// "<" ends a name too, so a tag that was never closed does not swallow the start of the next one
// into its name.
bool isNameEnd(char c) { return isSpace(c) || c == '/' || c == '>' || c == '=' || c == '"' || c == '\'' || c == '<'; }

// The tag, comment, instruction or CDATA section that starts with the "<"
// at `at`; none when it is not well formed.
std::optional<Token> markupAt(std::string_view text, std::size_t at) {
    Token token;
    token.begin = at;
    const auto skipTo = [&](std::string_view close) -> std::optional<Token> {
        const auto found = text.find(close, at);
        if (found == std::string_view::npos) return std::nullopt;
        token.kind = Token::Kind::other;
        token.end = found + close.size();
        return token;
    };
    const std::string_view rest = text.substr(at);
    // The two longer openings must be tested before "<!", which would end the section at the first
    // ">" inside it.
    if (rest.starts_with("<!--")) return skipTo("-->");
    if (rest.starts_with("<![CDATA[")) return skipTo("]]>");
    if (rest.starts_with("<?")) return skipTo("?>");
    if (rest.starts_with("<!")) return skipTo(">");
    std::size_t p = at + 1;
    const bool close = p < text.size() && text[p] == '/';
    if (close) ++p;
    const std::size_t nameStart = p;
    while (p < text.size() && !isNameEnd(text[p])) ++p;
    token.name = std::string(text.substr(nameStart, p - nameStart));
    // A stray "<", as in "a < b", ends here because a space follows it.
    if (token.name.empty()) return std::nullopt;
    for (;;) {
        // Remembered before the white space is skipped, both to cover that space in the
        // attribute's range and to tell whether there was any.
        const std::size_t attributeStart = p;
        while (p < text.size() && isSpace(text[p])) ++p;
        if (p >= text.size()) return std::nullopt;
        if (text[p] == '>') {
            token.kind = close ? Token::Kind::close : Token::Kind::open;
            token.end = p + 1;
            return token;
        }
        if (!close && text.substr(p).starts_with("/>")) {
            token.kind = Token::Kind::empty;
            token.end = p + 2;
            return token;
        }
        // A closing tag may hold nothing after its name but white space, and attributes must be
        // set apart by white space: a="1"b="2" is refused.
        if (close || p == attributeStart) return std::nullopt;
        Attribute attribute;
        attribute.begin = attributeStart;
        const std::size_t attributeName = p;
        while (p < text.size() && !isNameEnd(text[p])) ++p;
        attribute.name = std::string(text.substr(attributeName, p - attributeName));
        while (p < text.size() && isSpace(text[p])) ++p;
        if (attribute.name.empty() || p >= text.size() || text[p] != '=') return std::nullopt;
        ++p;
        while (p < text.size() && isSpace(text[p])) ++p;
        if (p >= text.size() || (text[p] != '"' && text[p] != '\'')) return std::nullopt;
        const char quote = text[p];
        // Only the same quote character ends the value, so a ">" or the other kind of quote inside
        // it does not end the tag.
        const auto endQuote = text.find(quote, p + 1);
        if (endQuote == std::string_view::npos) return std::nullopt;
        attribute.value = std::string(text.substr(p + 1, endQuote - p - 1));
        p = endQuote + 1;
        attribute.end = p;
        token.attributes.push_back(std::move(attribute));
    }
}

// The markup taken apart. Strictly, none when a "<" opens nothing well
// formed; loosely, such a "<" and what follows it up to the next one are
// text. None too when it holds too many pieces.
std::optional<std::vector<Token>> tokens(std::string_view text, bool loose = false) {
    std::vector<Token> out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (out.size() >= maxTokens) return std::nullopt;
        std::optional<Token> token;
        if (text[i] == '<') {
            token = markupAt(text, i);
            if (!token && !loose) return std::nullopt;
        }
        if (!token) {
            token.emplace();
            token->begin = i;
            // The search starts one past i, so a "<" that opened nothing is not found again and
            // the loop always advances. Read loosely, "a < b<c>" gives the texts "a " and "< b"
            // and then the tag c.
            const auto next = text.find('<', i + 1);
            token->end = next == std::string_view::npos ? text.size() : next;
        }
        i = token->end;
        out.push_back(std::move(*token));
    }
    return out;
}

// Empty for a name without a colon, which resolve treats as the default namespace.
std::string_view prefixOf(std::string_view name) {
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
}

std::string_view localOf(std::string_view name) {
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The index of the token closing the element opened at `open`; none when
// the elements do not nest.
std::optional<std::size_t> closingToken(const std::vector<Token>& all, std::size_t open) {
    // An empty element closes itself, so callers can treat its range like that of any other.
    if (all[open].kind == Token::Kind::empty) return open;
    std::size_t depth = 0;
    for (std::size_t i = open; i < all.size(); ++i) {
        // Only depth is counted and only the final name compared: in <a><b></a></b> the depth
        // returns to 0 at </b>, which is not a, so there is no match. The count starts at the open
        // tag, so it cannot fall below zero.
        if (all[i].kind == Token::Kind::open) ++depth;
        else if (all[i].kind == Token::Kind::close && --depth == 0) return all[i].name == all[open].name ? std::optional(i) : std::nullopt;
    }
    return std::nullopt;
}

// The text an element holds, its tags left out and white space gathered.
std::string textBetween(std::string_view text, const std::vector<Token>& all, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i <= to && i < all.size(); ++i) {
        if (all[i].kind != Token::Kind::text) continue;
        // References are decoded before trimming, so values that differ only in how a character
        // was written compare equal. Pieces on either side of a tag are joined by one space: two
        // items A and B give "A B".
        const std::string piece = trimmed(decodedText(text.substr(all[i].begin, all[i].end - all[i].begin)));
        if (piece.empty()) continue;
        if (!out.empty()) out += ' ';
        out += piece;
    }
    return out;
}

// Keeps warnings short: a value above 60 bytes is reduced to its first 57 and three dots.
std::string quoted(std::string value) {
    if (value.size() > 60) value = value.substr(0, 57) + "...";
    return fmt::format("\"{}\"", value);
}

// Cuts the later value of a property given twice (in one description, in
// two descriptions of the photo, in one structure) and every element and
// attribute of an undeclared prefix. None when the markup does not nest or
// there is nothing to cut.
struct Cuts {
    std::string packet;
    // Ready-made phrases for the warning. A repeat with the same value is cut without an entry, so
    // the list can be empty although something was cut.
    std::vector<std::string> lost; // what went that held something else
};

// Walks the tokens once with a stack of open elements, gathers the byte ranges to drop and copies
// the rest at the end, so everything not cut keeps its exact bytes. The earlier of two values
// wins.
std::optional<Cuts> withoutFaultyParts(const std::string& text) {
    const auto all = tokens(text);
    if (!all) return std::nullopt;
    // What an element's children mean. A root holds descriptions, a subject holds properties that
    // must differ in name, a property holds a value, and a container holds list items that may
    // repeat. Children of any other element are checked for undeclared prefixes and doubled
    // attributes only.
    enum class Role { other, root, subject, property, container };
    struct Frame {
        std::string name;
        std::map<std::string, std::string> declared;
        Role role = Role::other;
        // An index into scopes, used only when the role is subject.
        std::size_t scope = 0;
    };
    // Holds the ancestors of the element at hand. Its own frame is pushed last, so resolve takes
    // its declarations separately.
    std::vector<Frame> stack;
    // Properties seen, by scope: the photo's own (scope 0) and each structure's.
    std::vector<std::map<std::string, std::string>> scopes(1);
    std::vector<std::pair<std::size_t, std::size_t>> cuts; // byte ranges
    std::vector<std::string> lost;
    bool cut = false;

    // Looks from the element itself outward, so the innermost declaration of a prefix wins. An
    // undeclared default namespace is legal and gives an empty string; any other undeclared prefix
    // gives none, which marks the name for cutting.
    const auto resolve = [&](std::string_view prefix, const std::map<std::string, std::string>& own) -> std::optional<std::string> {
        if (prefix == "xml") return std::string(xmlNamespace);
        if (const auto found = own.find(std::string(prefix)); found != own.end()) return found->second;
        for (auto frame = stack.rbegin(); frame != stack.rend(); ++frame)
            if (const auto found = frame->declared.find(std::string(prefix)); found != frame->declared.end()) return found->second;
        if (prefix.empty()) return std::string();
        return std::nullopt;
    };
    // Joins namespace and local part, so two prefixes bound to the same namespace yield the same
    // name and their properties count as repeats.
    const auto expanded = [&](std::string_view name, const std::map<std::string, std::string>& own) -> std::optional<std::string> {
        const auto uri = resolve(prefixOf(name), own);
        if (!uri) return std::nullopt;
        return *uri + std::string(localOf(name));
    };
    const std::string rdf(rdfNamespace);

    for (std::size_t i = 0; i < all->size(); ++i) {
        const Token& token = (*all)[i];
        if (token.kind == Token::Kind::close) {
            // Elements that were cut are skipped along with their end tags, so each end tag met
            // here must match the innermost open element.
            if (stack.empty() || stack.back().name != token.name) return std::nullopt;
            stack.pop_back();
            continue;
        }
        if (token.kind != Token::Kind::open && token.kind != Token::Kind::empty) continue;
        if (stack.size() >= maxDepth) return std::nullopt;

        Frame frame;
        frame.name = token.name;
        // Declarations are gathered before any name is resolved, because an element may use a
        // prefix it declares itself, in whatever order its attributes stand.
        for (const Attribute& a : token.attributes) {
            if (a.name == "xmlns") frame.declared[""] = a.value;
            else if (a.name.starts_with("xmlns:")) frame.declared[a.name.substr(6)] = a.value;
        }
        const auto close = closingToken(*all, i);
        if (!close) return std::nullopt;
        const auto name = expanded(token.name, frame.declared);
        // Moves i to the closing token so that the content is not visited. The caller must
        // continue at once, before a frame is pushed whose end tag would never be met.
        const auto cutElement = [&] {
            cuts.emplace_back(token.begin, (*all)[*close].end);
            cut = true;
            i = *close;
        };
        if (!name) {
            lost.push_back(fmt::format("{} {} (its prefix is not declared)", token.name, quoted(textBetween(text, *all, i, *close))));
            cutElement();
            continue;
        }
        const Role parent = stack.empty() ? Role::other : stack.back().role;
        // Such an element holds properties directly, without a description in between, and so
        // becomes a subject with a scope of its own.
        const bool resource = std::any_of(token.attributes.begin(), token.attributes.end(),
                                          [](const Attribute& a) { return a.name == "rdf:parseType" && a.value == "Resource"; });
        if (*name == rdf + "RDF") {
            frame.role = Role::root;
        } else if (parent == Role::root && *name == rdf + "Description") {
            frame.role = Role::subject;
            // Every top-level description shares scope 0, so a property in the second one repeats
            // that of the first. rdf:about is not compared.
            frame.scope = 0;
        } else if (parent == Role::subject) {
            auto& seen = scopes[stack.back().scope];
            const std::string value = textBetween(text, *all, i, *close);
            if (const auto earlier = seen.find(*name); earlier != seen.end()) {
                if (earlier->second != value) lost.push_back(fmt::format("a second {} {}", token.name, quoted(value)));
                cutElement();
                continue;
            }
            // This must come before scopes grows below: emplace_back may move the maps and leave
            // the reference seen dangling.
            seen.emplace(*name, value);
            frame.role = resource ? Role::subject : Role::property;
            if (resource) {
                frame.scope = scopes.size();
                scopes.emplace_back();
            }
        } else if (parent == Role::property && (*name == rdf + "Bag" || *name == rdf + "Seq" || *name == rdf + "Alt")) {
            frame.role = Role::container;
        } else if (parent == Role::property && *name == rdf + "Description") {
            frame.role = Role::subject;
            // A fresh scope for each structure lets two items of a list use the same field names
            // without being taken for repeats.
            frame.scope = scopes.size();
            scopes.emplace_back();
        } else if (parent == Role::container && *name == rdf + "li") {
            frame.role = resource ? Role::subject : Role::property;
            if (resource) {
                frame.scope = scopes.size();
                scopes.emplace_back();
            }
        }

        // Attributes: one of each name; on a description, each is a property.
        std::set<std::string> names;
        for (const Attribute& a : token.attributes) {
            if (a.name == "xmlns" || a.name.starts_with("xmlns:")) continue;
            // The default namespace does not apply to attributes, so one without a prefix stands
            // under its bare name.
            const auto attributeName = prefixOf(a.name).empty() ? std::optional(a.name) : expanded(a.name, frame.declared);
            const std::string value = trimmed(decodedText(a.value));
            if (!attributeName) {
                lost.push_back(fmt::format("{} {} (its prefix is not declared)", a.name, quoted(value)));
                cuts.emplace_back(a.begin, a.end);
                cut = true;
                continue;
            }
            // XML forbids the same name twice in one tag on whatever element, so this applies
            // outside descriptions too and reports the value even when both are equal.
            if (!names.insert(*attributeName).second) {
                lost.push_back(fmt::format("a second {} {}", a.name, quoted(value)));
                cuts.emplace_back(a.begin, a.end);
                cut = true;
                continue;
            }
            // rdf:about, xml:lang and the like describe the element itself and are not properties
            // of the photo.
            const bool property = frame.role == Role::subject && *name == rdf + "Description" && !prefixOf(a.name).empty() &&
                                  !attributeName->starts_with(rdf) && !attributeName->starts_with(xmlNamespace);
            if (!property) continue;
            // The same scope serves the child elements, which are visited later, so an attribute
            // wins over them: with xmp:Rating="3" on the description, a child element xmp:Rating
            // holding 5 is cut.
            auto& seen = scopes[frame.scope];
            if (const auto earlier = seen.find(*attributeName); earlier != seen.end()) {
                if (earlier->second != value) lost.push_back(fmt::format("a second {} {}", a.name, quoted(value)));
                cuts.emplace_back(a.begin, a.end);
                cut = true;
                continue;
            }
            seen.emplace(*attributeName, value);
        }
        if (token.kind == Token::Kind::open) stack.push_back(std::move(frame));
    }
    if (!cut || !stack.empty()) return std::nullopt;
    // The copy below needs the ranges by their beginning. Cutting 20-30 and 50-60 from 100 bytes
    // appends 0-20, 30-50 and 60-100, which leaves 80.
    std::sort(cuts.begin(), cuts.end());
    Cuts out;
    std::size_t from = 0;
    for (const auto& [begin, end] : cuts) {
        if (begin < from) continue; // inside an element already cut
        out.packet.append(text, from, begin - from);
        from = end;
    }
    out.packet.append(text, from, std::string::npos);
    out.lost = std::move(lost);
    return out;
}

// ---------------------------------------------------------------------------
// The last resort: the rights and creator, read from the text however
// broken its markup, in a packet of their own.

struct RightsAndCreator {
    std::vector<std::pair<std::string, std::string>> rights; // language, text
    std::vector<std::string> creators;
};

// Asks for no nesting, only for recognizable tags. The first property of each kind that yields
// anything is used, and later ones are passed over.
RightsAndCreator rightsAndCreator(const std::string& text) {
    const std::vector<Token> all = tokens(text, true).value_or(std::vector<Token>());
    std::map<std::string, std::string> declared;
    // Declarations count wherever they stand, since broken markup gives no dependable scope.
    // emplace keeps the first one for a prefix.
    for (const Token& t : all)
        for (const Attribute& a : t.attributes)
            if (a.name.starts_with("xmlns:")) declared.emplace(a.name.substr(6), a.value);
    // A declared prefix must name the Dublin Core namespace; only when it is declared nowhere is
    // the customary "dc" accepted on its name alone.
    const auto isDc = [&](std::string_view name, std::string_view local) {
        if (localOf(name) != local) return false;
        const std::string prefix(prefixOf(name));
        const auto found = declared.find(prefix);
        return found != declared.end() ? found->second == dcNamespace : prefix == "dc";
    };
    RightsAndCreator out;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Token& t = all[i];
        for (const Attribute& a : t.attributes) {
            // The short form, with the property as an attribute of the description. It has no
            // language, so it is filed as the default one.
            if (isDc(a.name, "rights") && out.rights.empty()) out.rights.emplace_back("x-default", trimmed(decodedText(a.value)));
            if (isDc(a.name, "creator") && out.creators.empty()) out.creators.push_back(trimmed(decodedText(a.value)));
        }
        if (t.kind != Token::Kind::open) continue;
        const bool rights = isDc(t.name, "rights") && out.rights.empty();
        const bool creator = isDc(t.name, "creator") && out.creators.empty();
        if (!rights && !creator) continue;
        // Its items, up to its own end tag (or the next property's start).
        std::vector<std::pair<std::string, std::string>> items;
        // Text standing in the property without a list. It is used only when no item holds any
        // text.
        std::string direct;
        std::optional<std::string> language;
        bool inItem = false;
        std::size_t j = i + 1;
        for (; j < all.size(); ++j) {
            const Token& u = all[j];
            if (u.kind == Token::Kind::close && u.name == t.name) break;
            // The prefix is ignored, so an item is recognized even where the rdf prefix is
            // misspelled or undeclared.
            if (u.kind == Token::Kind::open && localOf(u.name) == "li") {
                inItem = true;
                language = "x-default";
                for (const Attribute& a : u.attributes)
                    if (a.name == "xml:lang") language = a.value;
                items.emplace_back(*language, "");
            } else if (u.kind == Token::Kind::close && localOf(u.name) == "li") {
                inItem = false;
            } else if (u.kind == Token::Kind::text) {
                const std::string piece = trimmed(decodedText(std::string_view(text).substr(u.begin, u.end - u.begin)));
                if (piece.empty()) continue;
                // Text after an item's end goes nowhere: inItem is false by then, and direct only
                // grows before the first item.
                if (inItem && !items.empty()) items.back().second += piece;
                else if (items.empty()) direct += piece;
            } else if (u.kind == Token::Kind::open && prefixOf(u.name) != "rdf") {
                break; // the next property: this one's end tag is missing
            }
        }
        std::erase_if(items, [](const auto& item) { return item.second.empty(); });
        if (items.empty() && !direct.empty()) items.emplace_back("x-default", direct);
        if (rights) out.rights = items;
        else
            for (auto& item : items) out.creators.push_back(std::move(item.second));
        i = j;
    }
    // mendXmpPacket tells by emptiness whether there is anything to keep, so entries without text
    // must not remain.
    std::erase_if(out.rights, [](const auto& item) { return item.second.empty(); });
    std::erase_if(out.creators, [](const std::string& name) { return name.empty(); });
    return out;
}

// Creators go into an ordered list and rights into a list of language alternatives, the forms XMP
// defines for these two. The texts are decoded by now and must be escaped again.
std::string packetWith(const RightsAndCreator& kept) {
    std::string properties;
    if (!kept.creators.empty()) {
        properties += "<dc:creator><rdf:Seq>";
        for (const std::string& name : kept.creators) properties += fmt::format("<rdf:li>{}</rdf:li>", escapedText(name));
        properties += "</rdf:Seq></dc:creator>";
    }
    if (!kept.rights.empty()) {
        properties += "<dc:rights><rdf:Alt>";
        std::set<std::string> languages;
        // Only the first text of each language is written, as the alternatives are told apart by
        // their language.
        for (const auto& [language, text] : kept.rights)
            if (languages.insert(language).second)
                properties += fmt::format("<rdf:li xml:lang=\"{}\">{}</rdf:li>", escapedText(language), escapedText(text));
        properties += "</rdf:Alt></dc:rights>";
    }
    return fmt::format("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"{}\"><rdf:Description rdf:about=\"\" "
                       "xmlns:dc=\"{}\">{}</rdf:Description></rdf:RDF></x:xmpmeta>",
                       rdfNamespace, dcNamespace, properties);
}

} // namespace

// The fault is the parser's complaint about the packet as given; it only goes into the warnings
// and steers nothing. When every attempt fails, the result holds a warning and no packet.
MendedXmp mendXmpPacket(const std::string& packet, const std::string& fault) {
    MendedXmp out;
    // Tested before anything is copied or scanned.
    if (packet.size() > maxPacketBytes) {
        out.warnings.push_back(fmt::format("its XMP metadata is left out: {}", fault));
        return out;
    }
    const std::string mended = losslessMends(packet);
    // Returns without a warning, since this step drops no property.
    if (!xmpPacketFault(mended)) {
        out.packet = mended;
        return out;
    }
    if (auto cut = withoutFaultyParts(mended); cut && !xmpPacketFault(cut->packet)) {
        out.packet = std::move(cut->packet);
        if (!cut->lost.empty()) {
            // Counted before the resize, which discards the surplus entries.
            const std::size_t more = cut->lost.size() > maxWarnedItems ? cut->lost.size() - maxWarnedItems : 0;
            cut->lost.resize(std::min(cut->lost.size(), maxWarnedItems));
            std::string list = fmt::format("{}", fmt::join(cut->lost, ", "));
            if (more > 0) list += fmt::format(" and {} more", more);
            out.warnings.push_back(fmt::format("its XMP metadata cannot be read as stored ({}); it is kept without {}", fault, list));
        }
        return out;
    }
    // Reads the cleaned text and not the cut one, so values that withoutFaultyParts would have
    // dropped can still be found.
    const RightsAndCreator kept = rightsAndCreator(mended);
    if (!kept.rights.empty() || !kept.creators.empty()) {
        std::string rebuilt = packetWith(kept);
        if (!xmpPacketFault(rebuilt)) {
            // At least one of the two is present here, so "creator" is right when there are no
            // rights.
            const char* what = kept.rights.empty() ? "creator" : kept.creators.empty() ? "rights" : "rights and creator";
            out.packet = std::move(rebuilt);
            out.warnings.push_back(fmt::format("its XMP metadata cannot be read ({}); only its {} are kept", fault, what));
            return out;
        }
    }
    out.warnings.push_back(fmt::format("its XMP metadata is left out: {}", fault));
    return out;
}

} // namespace tessary
