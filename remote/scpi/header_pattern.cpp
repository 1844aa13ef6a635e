/*
 * Compiles the table's header patterns into nodes and matches parsed headers against them.
 * ParsePattern cuts the text into nodes, and ReadNode and ReadWord fill each one. MatchHeader
 * walks nodes and mnemonics together, recording one step per node, then derives the channel and
 * the choice from those steps. PathAfter needs the same pattern and the steps of a successful
 * match to work out where the next unit continues.
 */
#include "header_pattern.h"

#include "module_map.h"

#include <stdexcept>

namespace scpi {

namespace {

// Builds both forms in one pass: each letter goes to the long form in upper case, and the capitals
// also go to the short form. "FREQuency" gives FREQUENCY and FREQ; "IDN" gives IDN twice. A word
// without a capital is refused, since its short form would be empty.
PatternNode::Word ReadWord(std::string_view text)
{
    PatternNode::Word word;
    for (const char c : text) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
            throw std::logic_error("bad header pattern word");
        const char upper = (c >= 'a') ? static_cast<char>(c - 'a' + 'A') : c;
        word.longForm += upper;
        if (c == upper)
            word.shortForm += c;
    }
    if (word.longForm.empty() || word.shortForm.empty())
        throw std::logic_error("bad header pattern word");
    return word;
}

// Peels the text from the outside in, and the order matters: brackets, then the ':' inside them,
// then a trailing '#', then the alternatives. "[:CW|FIXed]" becomes optional with the words CW and
// FIXed. The '#' belongs to the whole node, not to the last alternative.
PatternNode ReadNode(std::string_view text)
{
    PatternNode node;
    if (!text.empty() && text.front() == '[') {
        if (text.back() != ']')
            throw std::logic_error("bad optional node");
        node.optional = true;
        text = text.substr(1, text.size() - 2);
        if (!text.empty() && text.front() == ':')
            text.remove_prefix(1);
    }
    if (!text.empty() && text.back() == '#') {
        node.channelSuffix = true;
        text.remove_suffix(1);
    }
    for (std::size_t bar; (bar = text.find('|')) != std::string_view::npos; text.remove_prefix(bar + 1))
        node.words.push_back(ReadWord(text.substr(0, bar)));
    node.words.push_back(ReadWord(text));
    return node;
}

// A negative suffix means none was written, which suits any node.
bool SuffixFits(const PatternNode& node, int suffix)
{
    return suffix < 0 || (node.channelSuffix && suffix >= 1 && suffix <= CHANNEL_COUNT);
}

// Tries to match the nodes from this one on with the mnemonics from index on, by backtracking. A
// written node is tried before an implied one, and a later attempt overwrites the step of a failed
// one, so the steps are meaningful only when the result is true.
bool MatchFrom(const HeaderPattern& pattern, std::size_t node, const std::vector<Mnemonic>& header,
               std::size_t index, HeaderMatch& match, bool& suffixFault)
{
    // The pattern is used up; mnemonics left over make the match fail.
    if (node == pattern.nodes.size())
        return index == header.size();
    const PatternNode& here = pattern.nodes[node];
    HeaderMatch::Step& step = match.steps[node];
    if (index < header.size()) {
        const Mnemonic& mnemonic = header[index];
        for (std::size_t i = 0; i < here.words.size(); ++i) {
            const PatternNode::Word& word = here.words[i];
            if (mnemonic.name != word.longForm && mnemonic.name != word.shortForm)
                continue;
            if (!SuffixFits(here, mnemonic.suffix)) {
                // The search goes on, because another alternative or leaving the node out may
                // still match. The flag can thus be set even when the match succeeds.
                suffixFault = true;
                continue;
            }
            step = {true, static_cast<int>(i), mnemonic.suffix};
            if (MatchFrom(pattern, node + 1, header, index + 1, match, suffixFault))
                return true;
        }
    }
    if (here.optional) {
        step = {false, 0, -1};
        if (MatchFrom(pattern, node + 1, header, index, match, suffixFault))
            return true;
    }
    return false;
}

}  // namespace

HeaderPattern ParsePattern(std::string_view text)
{
    HeaderPattern pattern;
    if (!text.empty() && text.front() == '*') {
        pattern.common = true;
        pattern.nodes.push_back(ReadNode(text.substr(1)));
        return pattern;
    }
    if (text.empty() || text.front() == ':' || text.back() == ':' || text.find("::") != std::string_view::npos)
        throw std::logic_error("bad header pattern");
    // Split at the ':' outside brackets and before each '['; a bracket holds its own ':'.
    std::size_t start = 0;
    int depth = 0;
    // Runs one past the end with a made-up ':' that closes the last node.
    // "[SOURce#]:FREQuency[:CW|FIXed]" is cut into "[SOURce#]", "FREQuency" and "[:CW|FIXed]".
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : ':';
        const bool ends = depth == 0 && (c == ':' || c == '[');
        if (c == '[')
            ++depth;
        else if (c == ']')
            --depth;
        if (!ends)
            continue;
        // Nothing lies between a ']' and a '[' that follows it, or before a leading '[', so no
        // empty node is made.
        if (i > start)
            pattern.nodes.push_back(ReadNode(text.substr(start, i - start)));
        // A ':' is skipped, but a '[' stays as the first character of the next node, where
        // ReadNode looks for it.
        start = c == ':' ? i + 1 : i;
    }
    if (pattern.nodes.empty() || depth != 0)
        throw std::logic_error("bad header pattern");
    return pattern;
}

bool MatchHeader(const HeaderPattern& pattern, const std::vector<Mnemonic>& header, HeaderMatch& match,
                 bool& suffixFault)
{
    match = HeaderMatch();
    match.steps.resize(pattern.nodes.size());
    if (!MatchFrom(pattern, 0, header, 0, match, suffixFault))
        return false;
    bool choiceTaken = false;
    for (std::size_t i = 0; i < pattern.nodes.size(); ++i) {
        const HeaderMatch::Step& step = match.steps[i];
        // With several channel nodes, the last one given a suffix decides.
        if (pattern.nodes[i].channelSuffix && step.suffix > 0)
            match.channel = step.suffix;
        if (!choiceTaken && pattern.nodes[i].words.size() > 1) {
            match.choice = step.choice;
            choiceTaken = true;
        }
    }
    return true;
}

std::vector<Mnemonic> PathAfter(const HeaderPattern& pattern, const HeaderMatch& match)
{
    std::size_t keep = 0;
    for (std::size_t i = 0; i < match.steps.size(); ++i)
        if (match.steps[i].entered)
            keep = i;
    // Implied nodes directly before the last written one are dropped too. With
    // "[SOURce#]:FREQuency[:CW|FIXed]", "FREQ" leaves an empty path, while "FREQ:CW" leaves SOURCE
    // and FREQUENCY, the implied node included.
    while (keep > 0 && !match.steps[keep - 1].entered)
        --keep;
    std::vector<Mnemonic> path;
    for (std::size_t i = 0; i < keep; ++i) {
        const HeaderMatch::Step& step = match.steps[i];
        path.push_back({pattern.nodes[i].words[static_cast<std::size_t>(step.choice)].longForm, step.suffix});
    }
    return path;
}

}  // namespace scpi
