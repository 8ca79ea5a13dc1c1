// Base64: encoding and decoding of fixed texts, one of them with white space around and inside
// the encoding, and 3 KiB of binary data.
#include <rt/base64.h>
#include <rt/err.h>
#include <rt/test.h>

#include <cstring>
#include <string>

namespace {

/**
 * Decodes pszEnc and compares with the data, then encodes the data and (with fCompareEnc)
 * compares with pszEnc. fNormalOutput: a decoding mismatch shows both texts.
 */
void check(const void *pvData, size_t cbData, const char *pszEnc, size_t cchEnc, bool fNormalOutput, bool fCompareEnc)
{
    std::string strBuf(cbData + 1, '\0');
    size_t cbOut = 0;
    int rc = RTBase64Decode(pszEnc, strBuf.data(), cbData, &cbOut, nullptr);
    if (RT_FAILURE(rc))
        RTTestIFailed("RTBase64Decode -> %Rrc", rc);
    else if (cbOut != cbData)
        RTTestIFailed("RTBase64Decode returned %zu bytes, expected %zu.", cbOut, cbData);
    else if (std::memcmp(strBuf.data(), pvData, cbData))
    {
        if (fNormalOutput)
            RTTestIFailed("RTBase64Decode returned:\n%.*s\nexpected:\n%s\n", int(cbOut), strBuf.data(),
                          static_cast<const char *>(pvData));
        else
            RTTestIFailed("RTBase64Decode return mismatching output\n");
    }

    ssize_t const cbDecoded = RTBase64DecodedSize(pszEnc, nullptr);
    if (cbDecoded != ssize_t(cbData))
        RTTestIFailed("RTBase64DecodedSize returned %zu bytes, expected %zu.\n", size_t(cbDecoded), cbData);

    std::string strEnc(cchEnc + 1, '\0');
    size_t cchOut = 0;
    rc = RTBase64Encode(pvData, cbData, strEnc.data(), cchEnc + 1, &cchOut);
    if (RT_FAILURE(rc))
        RTTestIFailed("RTBase64Encode -> %Rrc\n", rc);
    else if (fCompareEnc && cchOut != cchEnc)
        RTTestIFailed("RTBase64Encode returned %zu bytes, expected %zu.\n", cchOut, cchEnc);
    else if (fCompareEnc && std::memcmp(strEnc.data(), pszEnc, cchEnc + 1))
        RTTestIFailed("RTBase64Encode returned:\n%.*s\nexpected:\n%s\n", int(cchOut), strEnc.data(), pszEnc);

    size_t const cchEncoded = RTBase64EncodedLength(cbData);
    if (RT_SUCCESS(rc) && cchEncoded != cchOut)
        RTTestIFailed("RTBase64EncodedLength returned %zu bytes, expected %zu.\n", cchEncoded, cchOut);
}

const char g_szMan[] = "Man is distinguished, not only by his reason, but by this singular passion from other animals, "
    "which is a lust of the mind, that by a perseverance of delight in the continued and indefatigable "
    "generation of knowledge, exceeds the short vehemence of any carnal pleasure.";

struct Row
{
    const char *pszText;
    const char *pszEnc;
};

const Row g_aTest1[] = {
    {"Hey", "SGV5"},
    {"Base64", "QmFzZTY0"},
    {"Call me Ishmael.", "Q2FsbCBtZSBJc2htYWVsLg=="},
    {g_szMan,
     "TWFuIGlzIGRpc3Rpbmd1aXNoZWQsIG5vdCBvbmx5IGJ5IGhpcyByZWFzb24sIGJ1\r\n"
     "dCBieSB0aGlzIHNpbmd1bGFyIHBhc3Npb24gZnJvbSBvdGhlciBhbmltYWxzLCB3\r\n"
     "aGljaCBpcyBhIGx1c3Qgb2YgdGhlIG1pbmQsIHRoYXQgYnkgYSBwZXJzZXZlcmFu\r\n"
     "Y2Ugb2YgZGVsaWdodCBpbiB0aGUgY29udGludWVkIGFuZCBpbmRlZmF0aWdhYmxl\r\n"
     "IGdlbmVyYXRpb24gb2Yga25vd2xlZGdlLCBleGNlZWRzIHRoZSBzaG9ydCB2ZWhl\r\n"
     "bWVuY2Ugb2YgYW55IGNhcm5hbCBwbGVhc3VyZS4="},
};

// The same 269 bytes with white space around the encoding and inside it (391 characters).
const char g_szManSpaced[] =
    "  TWFuIGlzIGRpc3Rpbmd1aXNoZWQsIG5vdCBvbmx5IGJ5IGhpcyByZWFzb24sIGJ1dCBieSB0aGlz"
    "\r\n  IHNpbmd1bGFyIHBhc3Npb24gZnJvbSBvdGhlciBhbmltYWxzLCB3aGljaCBpcyBhIGx1c3Qgb2Yg"
    "\n\r\t\t\t\vdGhlIG1pbmQsIHRoYXQgYnkgYSBwZXJzZXZlcmFuY2Ugb2YgZGVsaWdodCBpbiB0aGUgY29udGlu"
    "\n\tdWVkIGFuZCBpbmRlZmF0aWdhYmxlIGdlbmVyYXRpb24gb2Yga25vd2xlZGdlLCBleGNlZWRzIHRo"
    "\n\r  ZSBzaG9ydCB2ZWhlbWVuY2Ugb2YgYW55IGNhcm5hbCBwbGVhc3VyZS4="
    "\n \n   \r   \n \t";

} // namespace

int main()
{
    RTTEST hTest;
    if (int const rcExit = RTTestInitAndCreate("diag-base64", &hTest))
        return rcExit;
    RTTestBanner(hTest);

    for (unsigned i = 0; i < sizeof(g_aTest1) / sizeof(g_aTest1[0]); i++)
    {
        RTTestSubF(hTest, "Test 1-%u", i);
        check(g_aTest1[i].pszText, std::strlen(g_aTest1[i].pszText), g_aTest1[i].pszEnc, std::strlen(g_aTest1[i].pszEnc),
              true, true);
    }

    RTTestSub(hTest, "Test 2");
    check(g_szMan, sizeof(g_szMan) - 1, g_szManSpaced, sizeof(g_szManSpaced) - 1, true, false);

    // 256 groups of twelve bytes: c, FF, c, FF, c, FF, c, 00, c, 00, c, 00 for c = 0 to 255,
    // against their encoding in 64 lines of 64 characters.
    RTTestSub(hTest, "Test 3");
    static uint8_t s_abData[256 * 12];
    for (unsigned c = 0; c < 256; c++)
    {
        static const uint8_t s_abMask[12] = {1, 0, 1, 0, 1, 0, 1, 2, 1, 2, 1, 2};   // 1: c, 0: FF, 2: 00
        for (unsigned k = 0; k < 12; k++)
            s_abData[c * 12 + k] = s_abMask[k] == 1 ? uint8_t(c) : s_abMask[k] == 0 ? 0xff : 0x00;
    }
    static const char s_szEnc3[] =
        "AP8A/wD/AAAAAAAAAf8B/wH/AQABAAEAAv8C/wL/AgACAAIAA/8D/wP/AwADAAMA\r\n"
        "BP8E/wT/BAAEAAQABf8F/wX/BQAFAAUABv8G/wb/BgAGAAYAB/8H/wf/BwAHAAcA\r\n"
        "CP8I/wj/CAAIAAgACf8J/wn/CQAJAAkACv8K/wr/CgAKAAoAC/8L/wv/CwALAAsA\r\n"
        "DP8M/wz/DAAMAAwADf8N/w3/DQANAA0ADv8O/w7/DgAOAA4AD/8P/w//DwAPAA8A\r\n"
        "EP8Q/xD/EAAQABAAEf8R/xH/EQARABEAEv8S/xL/EgASABIAE/8T/xP/EwATABMA\r\n"
        "FP8U/xT/FAAUABQAFf8V/xX/FQAVABUAFv8W/xb/FgAWABYAF/8X/xf/FwAXABcA\r\n"
        "GP8Y/xj/GAAYABgAGf8Z/xn/GQAZABkAGv8a/xr/GgAaABoAG/8b/xv/GwAbABsA\r\n"
        "HP8c/xz/HAAcABwAHf8d/x3/HQAdAB0AHv8e/x7/HgAeAB4AH/8f/x//HwAfAB8A\r\n"
        "IP8g/yD/IAAgACAAIf8h/yH/IQAhACEAIv8i/yL/IgAiACIAI/8j/yP/IwAjACMA\r\n"
        "JP8k/yT/JAAkACQAJf8l/yX/JQAlACUAJv8m/yb/JgAmACYAJ/8n/yf/JwAnACcA\r\n"
        "KP8o/yj/KAAoACgAKf8p/yn/KQApACkAKv8q/yr/KgAqACoAK/8r/yv/KwArACsA\r\n"
        "LP8s/yz/LAAsACwALf8t/y3/LQAtAC0ALv8u/y7/LgAuAC4AL/8v/y//LwAvAC8A\r\n"
        "MP8w/zD/MAAwADAAMf8x/zH/MQAxADEAMv8y/zL/MgAyADIAM/8z/zP/MwAzADMA\r\n"
        "NP80/zT/NAA0ADQANf81/zX/NQA1ADUANv82/zb/NgA2ADYAN/83/zf/NwA3ADcA\r\n"
        "OP84/zj/OAA4ADgAOf85/zn/OQA5ADkAOv86/zr/OgA6ADoAO/87/zv/OwA7ADsA\r\n"
        "PP88/zz/PAA8ADwAPf89/z3/PQA9AD0APv8+/z7/PgA+AD4AP/8//z//PwA/AD8A\r\n"
        "QP9A/0D/QABAAEAAQf9B/0H/QQBBAEEAQv9C/0L/QgBCAEIAQ/9D/0P/QwBDAEMA\r\n"
        "RP9E/0T/RABEAEQARf9F/0X/RQBFAEUARv9G/0b/RgBGAEYAR/9H/0f/RwBHAEcA\r\n"
        "SP9I/0j/SABIAEgASf9J/0n/SQBJAEkASv9K/0r/SgBKAEoAS/9L/0v/SwBLAEsA\r\n"
        "TP9M/0z/TABMAEwATf9N/03/TQBNAE0ATv9O/07/TgBOAE4AT/9P/0//TwBPAE8A\r\n"
        "UP9Q/1D/UABQAFAAUf9R/1H/UQBRAFEAUv9S/1L/UgBSAFIAU/9T/1P/UwBTAFMA\r\n"
        "VP9U/1T/VABUAFQAVf9V/1X/VQBVAFUAVv9W/1b/VgBWAFYAV/9X/1f/VwBXAFcA\r\n"
        "WP9Y/1j/WABYAFgAWf9Z/1n/WQBZAFkAWv9a/1r/WgBaAFoAW/9b/1v/WwBbAFsA\r\n"
        "XP9c/1z/XABcAFwAXf9d/13/XQBdAF0AXv9e/17/XgBeAF4AX/9f/1//XwBfAF8A\r\n"
        "YP9g/2D/YABgAGAAYf9h/2H/YQBhAGEAYv9i/2L/YgBiAGIAY/9j/2P/YwBjAGMA\r\n"
        "ZP9k/2T/ZABkAGQAZf9l/2X/ZQBlAGUAZv9m/2b/ZgBmAGYAZ/9n/2f/ZwBnAGcA\r\n"
        "aP9o/2j/aABoAGgAaf9p/2n/aQBpAGkAav9q/2r/agBqAGoAa/9r/2v/awBrAGsA\r\n"
        "bP9s/2z/bABsAGwAbf9t/23/bQBtAG0Abv9u/27/bgBuAG4Ab/9v/2//bwBvAG8A\r\n"
        "cP9w/3D/cABwAHAAcf9x/3H/cQBxAHEAcv9y/3L/cgByAHIAc/9z/3P/cwBzAHMA\r\n"
        "dP90/3T/dAB0AHQAdf91/3X/dQB1AHUAdv92/3b/dgB2AHYAd/93/3f/dwB3AHcA\r\n"
        "eP94/3j/eAB4AHgAef95/3n/eQB5AHkAev96/3r/egB6AHoAe/97/3v/ewB7AHsA\r\n"
        "fP98/3z/fAB8AHwAff99/33/fQB9AH0Afv9+/37/fgB+AH4Af/9//3//fwB/AH8A\r\n"
        "gP+A/4D/gACAAIAAgf+B/4H/gQCBAIEAgv+C/4L/ggCCAIIAg/+D/4P/gwCDAIMA\r\n"
        "hP+E/4T/hACEAIQAhf+F/4X/hQCFAIUAhv+G/4b/hgCGAIYAh/+H/4f/hwCHAIcA\r\n"
        "iP+I/4j/iACIAIgAif+J/4n/iQCJAIkAiv+K/4r/igCKAIoAi/+L/4v/iwCLAIsA\r\n"
        "jP+M/4z/jACMAIwAjf+N/43/jQCNAI0Ajv+O/47/jgCOAI4Aj/+P/4//jwCPAI8A\r\n"
        "kP+Q/5D/kACQAJAAkf+R/5H/kQCRAJEAkv+S/5L/kgCSAJIAk/+T/5P/kwCTAJMA\r\n"
        "lP+U/5T/lACUAJQAlf+V/5X/lQCVAJUAlv+W/5b/lgCWAJYAl/+X/5f/lwCXAJcA\r\n"
        "mP+Y/5j/mACYAJgAmf+Z/5n/mQCZAJkAmv+a/5r/mgCaAJoAm/+b/5v/mwCbAJsA\r\n"
        "nP+c/5z/nACcAJwAnf+d/53/nQCdAJ0Anv+e/57/ngCeAJ4An/+f/5//nwCfAJ8A\r\n"
        "oP+g/6D/oACgAKAAof+h/6H/oQChAKEAov+i/6L/ogCiAKIAo/+j/6P/owCjAKMA\r\n"
        "pP+k/6T/pACkAKQApf+l/6X/pQClAKUApv+m/6b/pgCmAKYAp/+n/6f/pwCnAKcA\r\n"
        "qP+o/6j/qACoAKgAqf+p/6n/qQCpAKkAqv+q/6r/qgCqAKoAq/+r/6v/qwCrAKsA\r\n"
        "rP+s/6z/rACsAKwArf+t/63/rQCtAK0Arv+u/67/rgCuAK4Ar/+v/6//rwCvAK8A\r\n"
        "sP+w/7D/sACwALAAsf+x/7H/sQCxALEAsv+y/7L/sgCyALIAs/+z/7P/swCzALMA\r\n"
        "tP+0/7T/tAC0ALQAtf+1/7X/tQC1ALUAtv+2/7b/tgC2ALYAt/+3/7f/twC3ALcA\r\n"
        "uP+4/7j/uAC4ALgAuf+5/7n/uQC5ALkAuv+6/7r/ugC6ALoAu/+7/7v/uwC7ALsA\r\n"
        "vP+8/7z/vAC8ALwAvf+9/73/vQC9AL0Avv++/77/vgC+AL4Av/+//7//vwC/AL8A\r\n"
        "wP/A/8D/wADAAMAAwf/B/8H/wQDBAMEAwv/C/8L/wgDCAMIAw//D/8P/wwDDAMMA\r\n"
        "xP/E/8T/xADEAMQAxf/F/8X/xQDFAMUAxv/G/8b/xgDGAMYAx//H/8f/xwDHAMcA\r\n"
        "yP/I/8j/yADIAMgAyf/J/8n/yQDJAMkAyv/K/8r/ygDKAMoAy//L/8v/ywDLAMsA\r\n"
        "zP/M/8z/zADMAMwAzf/N/83/zQDNAM0Azv/O/87/zgDOAM4Az//P/8//zwDPAM8A\r\n"
        "0P/Q/9D/0ADQANAA0f/R/9H/0QDRANEA0v/S/9L/0gDSANIA0//T/9P/0wDTANMA\r\n"
        "1P/U/9T/1ADUANQA1f/V/9X/1QDVANUA1v/W/9b/1gDWANYA1//X/9f/1wDXANcA\r\n"
        "2P/Y/9j/2ADYANgA2f/Z/9n/2QDZANkA2v/a/9r/2gDaANoA2//b/9v/2wDbANsA\r\n"
        "3P/c/9z/3ADcANwA3f/d/93/3QDdAN0A3v/e/97/3gDeAN4A3//f/9//3wDfAN8A\r\n"
        "4P/g/+D/4ADgAOAA4f/h/+H/4QDhAOEA4v/i/+L/4gDiAOIA4//j/+P/4wDjAOMA\r\n"
        "5P/k/+T/5ADkAOQA5f/l/+X/5QDlAOUA5v/m/+b/5gDmAOYA5//n/+f/5wDnAOcA\r\n"
        "6P/o/+j/6ADoAOgA6f/p/+n/6QDpAOkA6v/q/+r/6gDqAOoA6//r/+v/6wDrAOsA\r\n"
        "7P/s/+z/7ADsAOwA7f/t/+3/7QDtAO0A7v/u/+7/7gDuAO4A7//v/+//7wDvAO8A\r\n"
        "8P/w//D/8ADwAPAA8f/x//H/8QDxAPEA8v/y//L/8gDyAPIA8//z//P/8wDzAPMA\r\n"
        "9P/0//T/9AD0APQA9f/1//X/9QD1APUA9v/2//b/9gD2APYA9//3//f/9wD3APcA\r\n"
        "+P/4//j/+AD4APgA+f/5//n/+QD5APkA+v/6//r/+gD6APoA+//7//v/+wD7APsA\r\n"
        "/P/8//z//AD8APwA/f/9//3//QD9AP0A/v/+//7//gD+AP4A/////////wD/AP8A";
    check(s_abData, sizeof(s_abData), s_szEnc3, sizeof(s_szEnc3) - 1, false, false);

    return RTTestSummaryAndDestroy(hTest);
}
