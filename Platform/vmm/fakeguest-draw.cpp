// Drawing of the fake guest's test card. Glyphs are 3x5 cells drawn at scale 3; lower-case
// letters use the capitals' glyphs.
#include "fakeguest-draw.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

namespace {

struct Glyph
{
    char ch;
    const char *pszRows;   ///< 5 rows of 3 cells, '1' set
};

constexpr Glyph g_aGlyphs[] = {
    {'0', "111101101101111"}, {'1', "010110010010111"}, {'2', "111001111100111"}, {'3', "111001111001111"},
    {'4', "101101111001001"}, {'5', "111100111001111"}, {'6', "111100111101111"}, {'7', "111001001001001"},
    {'8', "111101111101111"}, {'9', "111101111001111"}, {'A', "010101111101101"}, {'B', "110101110101110"},
    {'C', "011100100100011"}, {'D', "110101101101110"}, {'E', "111100110100111"}, {'F', "111100110100100"},
    {'G', "011100101101011"}, {'H', "101101111101101"}, {'I', "111010010010111"}, {'J', "001001001101010"},
    {'K', "101101110101101"}, {'L', "100100100100111"}, {'M', "101111111101101"}, {'N', "110101101101101"},
    {'O', "010101101101010"}, {'P', "110101110100100"}, {'Q', "010101101110011"}, {'R', "110101110101101"},
    {'S', "011100010001110"}, {'T', "111010010010010"}, {'U', "101101101101111"}, {'V', "101101101101010"},
    {'W', "101101111111101"}, {'X', "101101010101101"}, {'Y', "101101010010010"}, {'Z', "111001010100111"},
    {' ', "000000000000000"}, {'.', "000000000000010"}, {',', "000000000010100"}, {'-', "000000111000000"},
    {'!', "010010010000010"}, {'?', "111001010000010"}, {':', "000010000010000"}, {'/', "001001010100100"},
};

constexpr unsigned kScale = 3;
constexpr unsigned kCellW = 4 * kScale;   // glyph and one column of space
constexpr unsigned kCellH = 6 * kScale;
constexpr uint32_t kBars[] = {0xffffffff, 0xffffff00, 0xff00ffff, 0xff00ff00,
                              0xffff00ff, 0xffff0000, 0xff0000ff, 0xff000000};
constexpr uint32_t kBackground = 0xff202020;
constexpr uint32_t kInk = 0xffe0e0e0;

const char *glyphRows(char ch)
{
    char up = char(std::toupper(static_cast<unsigned char>(ch)));
    for (const Glyph &g : g_aGlyphs)
        if (g.ch == up)
            return g.pszRows;
    return "111001010000010";   // '?'
}

void putPixel(const TestCardView &v, int64_t x, int64_t y, uint32_t color)
{
    if (x < 0 || y < 0 || x >= v.cx || y >= v.cy)
        return;
    std::memcpy(v.pu8 + size_t(y) * v.cbLine + size_t(x) * 4, &color, 4);
}

/** The rectangle's first row pixel by pixel, then the other rows as copies of it: the card is
 *  drawn on every tick, so this runs for the whole screen many times a second. */
void fillRect(const TestCardView &v, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t color)
{
    if (x >= v.cx || y >= v.cy)
        return;
    size_t const cCols = std::min<size_t>(w, v.cx - x);
    size_t const yEnd = std::min<size_t>(size_t(y) + h, v.cy);
    if (!cCols || y >= yEnd)
        return;
    uint8_t *pu8First = v.pu8 + size_t(y) * v.cbLine + size_t(x) * 4;
    for (size_t col = 0; col < cCols; col++)
        std::memcpy(pu8First + col * 4, &color, 4);
    for (size_t row = size_t(y) + 1; row < yEnd; row++)
        std::memcpy(v.pu8 + row * v.cbLine + size_t(x) * 4, pu8First, cCols * 4);
}

void drawChar(const TestCardView &v, uint32_t x, uint32_t y, char ch)
{
    const char *pszRows = glyphRows(ch);
    for (unsigned r = 0; r < 5; r++)
        for (unsigned c = 0; c < 3; c++)
            if (pszRows[r * 3 + c] == '1')
                fillRect(v, x + c * kScale, y + r * kScale, kScale, kScale, kInk);
}

void drawString(const TestCardView &v, uint32_t x, uint32_t y, const std::string &s)
{
    for (size_t i = 0; i < s.size(); i++)
        drawChar(v, x + uint32_t(i) * kCellW, y, s[i]);
}

/** An arrow 8 wide and 12 high with its tip at (x, y): white inside, black edge. */
void drawPointer(const TestCardView &v, int32_t x, int32_t y)
{
    for (int32_t row = 0; row < 12; row++)
    {
        int32_t width = row < 8 ? row + 1 : 8 - (row - 8) * 2;
        for (int32_t col = 0; col < width; col++)
            putPixel(v, x + col, y + row, col == 0 || col == width - 1 || row == 11 ? 0xff000000 : 0xffffffff);
    }
}

} // namespace

void fakeGuestDrawTestCard(const TestCardView &v, uint64_t cFrames, const std::string &text, int32_t xPointer,
                           int32_t yPointer)
{
    if (!v.pu8 || !v.cx || !v.cy)
        return;
    uint32_t cyBars = v.cy * 2 / 3;
    for (unsigned i = 0; i < 8; i++)
    {
        uint32_t x0 = v.cx * i / 8, x1 = v.cx * (i + 1) / 8;
        fillRect(v, x0, 0, x1 - x0, cyBars, kBars[i]);
    }
    fillRect(v, 0, cyBars, v.cx, v.cy - cyBars, kBackground);

    drawString(v, kCellW, cyBars + kCellH / 2, "FRAME " + std::to_string(cFrames));

    // The typed text: its last lines, wrapped at the card's width.
    unsigned cCols = v.cx > 2 * kCellW ? (v.cx - 2 * kCellW) / kCellW : 1;
    std::vector<std::string> lines(1);
    for (char ch : text)
    {
        if (ch == '\n' || lines.back().size() >= cCols)
            lines.emplace_back();
        if (ch != '\n')
            lines.back() += ch;
    }
    uint32_t yText = cyBars + 2 * kCellH;
    size_t cRows = v.cy > yText ? (v.cy - yText) / kCellH : 0;
    size_t iFirst = lines.size() > cRows ? lines.size() - cRows : 0;
    for (size_t i = iFirst; i < lines.size(); i++)
        drawString(v, kCellW, yText + uint32_t(i - iFirst) * kCellH, lines[i]);

    drawPointer(v, xPointer, yPointer);
}

uint64_t fakeGuestHashPicture(const TestCardView &v)
{
    uint64_t h = UINT64_C(0xcbf29ce484222325);
    for (uint32_t row = 0; row < v.cy; row++)
    {
        const uint8_t *pu8 = v.pu8 + size_t(row) * v.cbLine;
        for (size_t i = 0; i < size_t(v.cx) * 4; i++)
            h = (h ^ pu8[i]) * UINT64_C(0x100000001b3);
    }
    return h;
}
