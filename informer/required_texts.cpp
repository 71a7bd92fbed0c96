/*
 * Reads a regular expression's text by recursive descent and returns the literal texts that every
 * match must hold, each requirement being a list of alternatives of which one suffices. branches
 * splits on '|', sequence joins single literals into runs and gathers what groups and sets
 * require, element reads one atom and repetition reads its quantifier. holdsRequiredTexts then
 * checks a lowered line against the result, so a line lacking any requirement can be skipped
 * before the expression runs.
 */
#include "informer/required_texts.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <limits>

namespace informer {
namespace {

char lowered(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool isAsciiAlnum(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

// One element of a sequence before its repetition: a literal character, or what a group or a
// set requires (nothing for anything else).
struct Element {
    bool literal = false;
    char character = 0;
    std::vector<RequiredText> required;
};

// A recursive reading of the expression; each level returns what its matches require.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    std::vector<RequiredText> branches() {
        // For "ab|cd" each branch gives one requirement, {"ab"} and {"cd"}, and the alternation
        // becomes the single requirement {"ab", "cd"}.
        std::vector<std::vector<RequiredText>> all = {sequence()};
        while (at('|')) {
            ++pos_;
            all.push_back(sequence());
        }
        if (all.size() == 1)
            return all.front();
        // One branch matched: its most selective text, or another of that branch's, is there.
        RequiredText anyOf;
        for (const auto& branch : all) {
            // A branch that requires nothing lets a match hold none of the texts, so the whole
            // alternation then requires nothing.
            if (branch.empty())
                return {};
            // shorter orders requirements by their shortest alternative, so for {"a"} and {"xyz"}
            // the one chosen is {"xyz"}; all its alternatives join anyOf, which is then sorted and
            // deduplicated.
            const auto& best = *std::max_element(branch.begin(), branch.end(), shorter);
            anyOf.insert(anyOf.end(), best.begin(), best.end());
        }
        std::sort(anyOf.begin(), anyOf.end());
        anyOf.erase(std::unique(anyOf.begin(), anyOf.end()), anyOf.end());
        return {anyOf};
    }

private:
    static std::size_t shortest(const RequiredText& texts) {
        std::size_t length = std::numeric_limits<std::size_t>::max();
        for (const auto& text : texts)
            length = std::min(length, text.size());
        return length;
    }
    static bool shorter(const RequiredText& a, const RequiredText& b) {
        return shortest(a) < shortest(b);
    }

    bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

    // Example "ab+c": "a" starts a run; "b+" is repeated, so it ends the run, giving {"a"}, and
    // adds {"b"} on its own; "c" starts a new run, and the result is {"a"}, {"b"}, {"c"}.
    std::vector<RequiredText> sequence() {
        std::vector<RequiredText> required;
        std::string run;
        const auto endRun = [&] {
            if (!run.empty())
                required.push_back({run});
            run.clear();
        };
        while (pos_ < text_.size() && !at('|') && !at(')')) {
            const Element element = this->element();
            const auto [least, most] = repetition();
            // An optional element separates the literals around it, which then need not be
            // adjacent, and it adds nothing itself.
            if (least == 0) {
                endRun();
                continue;
            }
            if (element.literal && most == 1) {
                run += lowered(element.character);
                continue;
            }
            endRun();
            if (element.literal)
                required.push_back({std::string(1, lowered(element.character))});
            required.insert(required.end(), element.required.begin(), element.required.end());
        }
        endRun();
        return required;
    }

    Element element() {
        const char c = text_[pos_++];
        if (c == '(')
            return group();
        if (c == '[')
            return set();
        if (c == '\\' && pos_ < text_.size()) {
            const char escaped = text_[pos_++];
            if (isAsciiAlnum(escaped)) // classes (\s, \w, ...), word edges, back-references
                return {};
            return {true, escaped, {}};
        }
        if (c == '.' || c == '^' || c == '$')
            return {};
        return {true, c, {}};
    }

    Element group() {
        bool assertion = false;
        // Only "(?:" is a plain group. Any other "(?" form, with or without '<', is treated as an
        // assertion and requires nothing. The character after "(?" or "(?<" is skipped here.
        if (at('?')) {
            ++pos_;
            if (at('<'))
                ++pos_;
            assertion = !at(':');
            ++pos_;
        }
        std::vector<RequiredText> inner = branches();
        if (at(')'))
            ++pos_;
        if (assertion)
            return {};
        return {false, 0, std::move(inner)};
    }

    // A set of plain characters requires one of them; a negated set, a range or a class
    // inside requires nothing.
    Element set() {
        bool plain = !at('^');
        RequiredText characters;
        // The first character is taken even when it is ']', as in "[]a]"; a leading '^' is
        // collected too, but since plain is then false the set yields nothing.
        for (bool first = true; pos_ < text_.size() && (first || !at(']')); first = false) {
            char c = text_[pos_++];
            if (c == '\\' && pos_ < text_.size()) {
                c = text_[pos_++];
                plain = plain && !isAsciiAlnum(c);
            } else if (c == '-' && !first && !at(']')) {
                plain = false;
            }
            characters.push_back(std::string(1, lowered(c)));
        }
        if (at(']'))
            ++pos_;
        if (!plain || characters.empty())
            return {};
        return {false, 0, {characters}};
    }

    // The least and most repetitions of the element just read (most 0: unbounded); a lazy or
    // possessive mark after it changes neither.
    std::pair<std::size_t, std::size_t> repetition() {
        std::pair<std::size_t, std::size_t> bounds{1, 1};
        if (at('*')) {
            bounds = {0, 0};
            ++pos_;
        } else if (at('+')) {
            bounds = {1, 0};
            ++pos_;
        } else if (at('?')) {
            bounds = {0, 1};
            ++pos_;
        } else if (at('{') && pos_ + 1 < text_.size() &&
                   std::isdigit(static_cast<unsigned char>(text_[pos_ + 1]))) {
            // "{3}" gives {3, 3}, "{2,}" gives {2, 0} and "{2,5}" gives {2, 5}; a '{' not followed
            // by a digit is left for the next element to read as a literal.
            ++pos_;
            bounds.first = number();
            bounds.second = bounds.first;
            if (at(',')) {
                ++pos_;
                bounds.second = at('}') ? 0 : number();
            }
            if (at('}'))
                ++pos_;
        } else {
            return bounds;
        }
        if (at('?') || at('+'))
            ++pos_;
        return bounds;
    }

    std::size_t number() {
        std::size_t value = 0;
        while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_])))
            value = value * 10 + static_cast<std::size_t>(text_[pos_++] - '0');
        return value;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

} // namespace

std::vector<RequiredText> requiredTexts(std::string_view expression) {
    return Reader(expression).branches();
}

// With no requirements every line passes; a requirement with no alternatives is met by no line.
bool holdsRequiredTexts(std::string_view loweredLine, const std::vector<RequiredText>& required) {
    return std::all_of(required.begin(), required.end(), [&](const RequiredText& anyOf) {
        return std::any_of(anyOf.begin(), anyOf.end(), [&](const std::string& text) {
            return loweredLine.find(text) != std::string_view::npos;
        });
    });
}

} // namespace informer
