// Settings holding characters beyond three bytes (emoji). misc.val keeps them until 12.1.6
// redefines it in the table's 3-byte character set, which cannot hold them, so the panel
// database holds none: the tests that show such a setting kept, moved or refused add it.
#pragma once

namespace tovix::test {

// A setting that stays in misc.
inline constexpr const char* kEmojiSetting =
    "INSERT INTO misc VALUES ('emoji', 'party \xF0\x9F\x8E\x89 time \xF0\x9F\x98\x80')";

// The SPF explanation, which 11.1.0 moves to the mail server's settings.
inline constexpr const char* kEmojiSpfExplanation =
    "UPDATE misc SET val = 'Rejected \xF0\x9F\x9A\xAB by \"SPF\": <%{i}> & \\\\ back\\nslash' "
    "WHERE param = 'spf_exp'";

} // namespace tovix::test
