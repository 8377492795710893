#include "editor/VeltharUpload.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
/** One piece the page sends: a start (chunks announced), a chunk (index, its text) or a
    finish; `status` is what the upload must say back. */
struct Piece
{
    enum Kind
    {
        start,
        chunk,
        finish
    } kind;
    int id;
    int number = 0; // start: chunks announced; chunk: its index
    const char* text = ""; // chunk: its base64; start: the file name
    juce::String status = {};
    bool raw = false; // chunk: send the text as it is rather than as base64
};

juce::String b64 (const char* text) { return juce::Base64::toBase64 (text, std::strlen (text)); }

/** Runs the pieces; returns the finished file's bytes as text, or "-" when none finished. */
juce::String run (VeltharUpload& upload, const std::vector<Piece>& pieces, const char* what)
{
    juce::String finished = "-";

    for (size_t i = 0; i < pieces.size(); ++i)
    {
        const auto& p = pieces[i];
        juce::String status;

        if (p.kind == Piece::start)
            status = upload.start (p.id, p.text, p.number);
        else if (p.kind == Piece::chunk)
            status = upload.addChunk (p.id, p.number, p.raw ? juce::String (p.text) : b64 (p.text));
        else if (auto complete = upload.finish (p.id, status))
            finished = complete->bytes.toString() + "." + complete->extension;

        EXPECT_EQ (status, p.status) << what << ", piece " << i;
    }

    return finished;
}
} // namespace

TEST (VeltharUpload, PiecesMakeOneFileOrNone)
{
    const juce::String incomplete = VeltharUpload::statusIncomplete;
    const juce::String replaced = VeltharUpload::statusReplaced;
    const juce::String tooLarge = VeltharUpload::statusTooLarge;

    struct Case
    {
        const char* what;
        std::vector<Piece> pieces;
        juce::String finished;
    };

    const Case cases[] = {
        { "in order", { { Piece::start, 1, 2, "a.WAV" }, { Piece::chunk, 1, 0, "ab" }, { Piece::chunk, 1, 1, "cd" }, { Piece::finish, 1 } }, "abcd.wav" },
        { "a stray chunk and finish of another id change nothing", { { Piece::start, 1, 1, "a.wav" }, { Piece::chunk, 2, 0, "zz" }, { Piece::finish, 2 }, { Piece::chunk, 1, 0, "ab" }, { Piece::finish, 1 } }, "ab.wav" },
        { "out of order ends it", { { Piece::start, 1, 2, "a.wav" }, { Piece::chunk, 1, 1, "cd", incomplete }, { Piece::chunk, 1, 0, "ab" }, { Piece::finish, 1 } }, "-" },
        { "past the announced count ends it", { { Piece::start, 1, 1, "a.wav" }, { Piece::chunk, 1, 0, "ab" }, { Piece::chunk, 1, 1, "cd", incomplete }, { Piece::finish, 1 } }, "-" },
        { "a short finish says so", { { Piece::start, 1, 2, "a.wav" }, { Piece::chunk, 1, 0, "ab" }, { Piece::finish, 1, 0, "", incomplete } }, "-" },
        { "undecodable text ends it", { { Piece::start, 1, 1, "a.wav" }, { Piece::chunk, 1, 0, "not base64!", incomplete, true }, { Piece::chunk, 1, 0, "ab" }, { Piece::finish, 1 } }, "-" },
        { "an empty file is incomplete", { { Piece::start, 1, 1, "a.wav" }, { Piece::chunk, 1, 0, "" }, { Piece::finish, 1, 0, "", incomplete } }, "-" },
        { "a new start replaces the running one", { { Piece::start, 1, 1, "a.wav" }, { Piece::chunk, 1, 0, "ab" }, { Piece::start, 2, 1, "b.flac", replaced }, { Piece::finish, 1 }, { Piece::chunk, 2, 0, "xy" }, { Piece::finish, 2 } }, "xy.flac" },
        { "refused starts", { { Piece::start, 0, 1, "a.wav" }, { Piece::start, 1, 1, "a.exe" }, { Piece::start, 1, 0, "a.wav", "Empty audio file" }, { Piece::start, 1, 1 << 30, "a.wav", tooLarge }, { Piece::chunk, 1, 0, "ab" }, { Piece::finish, 1 } }, "-" },
    };

    for (const auto& c : cases)
    {
        VeltharUpload upload;
        EXPECT_EQ (run (upload, c.pieces, c.what), c.finished) << c.what;
        EXPECT_FALSE (upload.isCollecting()) << c.what;
        EXPECT_EQ (upload.getSize(), 0u) << c.what; // nothing held once it is over
    }
}
