/*
 * Holds the page's texts as two constant tables, English and Japanese, and hands out one of them
 * by reference. RenderPage puts every pair into the template's values and into the JSON for the
 * script, so a key missing from one table would leave its {{key}} visible on that language's page.
 * "%1" marks where a number goes: RenderPage fills it for the two channel labels, while
 * "errors_count" leaves here with the mark in place.
 */
#include "page_texts.h"

namespace web {

namespace {

// The waveform names are the panel's own (its radio labels).
const TextTable ENGLISH = {
    {"title", "Tavolin function generator"},
    {"instrument", "Instrument"},
    {"manufacturer", "Manufacturer"},
    {"model", "Model"},
    {"serial", "Serial number"},
    {"version", "Version"},
    {"hostname", "Host name"},
    {"addresses", "Listening on"},
    {"address_strings", "Instrument address strings"},
    {"copy", "Copy"},
    {"copied", "Copied"},
    {"channel", "Channel %1"},
    {"waveform", "Waveform"},
    {"wave_off", "Off"},
    {"wave_square", "Square"},
    {"wave_sawtooth", "Sawtooth"},
    {"wave_triangle", "Triangle"},
    {"wave_sine", "Sine"},
    {"frequency", "Frequency (Hz)"},
    {"set", "Set"},
    {"achieved", "Frequency given"},
    {"output", "Output"},
    {"output_on", "On"},
    {"output_off", "Off"},
    {"status", "Status"},
    {"esr", "Standard event status (*ESR?)"},
    {"errors", "Error queue"},
    {"errors_count", "%1 queued"},
    {"read_errors", "Read errors"},
    {"module", "Module"},
    {"module_open", "open"},
    {"module_closed", "not open"},
    {"command", "Command"},
    {"command_line", "SCPI command"},
    {"send", "Send"},
    {"answer", "Answer"},
    {"no_answer", "(no answer)"},
    {"unreachable", "The instrument does not answer."},
    {"no_script", "The front panel needs JavaScript; the address strings above work without it."},
};

// The same keys as in ENGLISH, in the same order. The strings have to be compiled as UTF-8,
// because the JSON library's dump() throws on other bytes. Keep "%1" in a translation, wherever
// the language puts it: "Channel %1" is "チャンネル%1", without a space.
const TextTable JAPANESE = {
    {"title", "Tavolin ファンクション ジェネレータ"},
    {"instrument", "機器情報"},
    {"manufacturer", "メーカー"},
    {"model", "モデル"},
    {"serial", "シリアル番号"},
    {"version", "バージョン"},
    {"hostname", "ホスト名"},
    {"addresses", "待ち受けアドレス"},
    {"address_strings", "機器のアドレス文字列"},
    {"copy", "コピー"},
    {"copied", "コピーしました"},
    {"channel", "チャンネル%1"},
    {"waveform", "波形"},
    {"wave_off", "停止"},
    {"wave_square", "方形波"},
    {"wave_sawtooth", "のこぎり波"},
    {"wave_triangle", "三角波"},
    {"wave_sine", "正弦波"},
    {"frequency", "周波数 (Hz)"},
    {"set", "設定"},
    {"achieved", "出力周波数"},
    {"output", "出力"},
    {"output_on", "オン"},
    {"output_off", "オフ"},
    {"status", "ステータス"},
    {"esr", "標準イベント ステータス (*ESR?)"},
    {"errors", "エラー キュー"},
    {"errors_count", "%1 件"},
    {"read_errors", "エラーを読み出す"},
    {"module", "モジュール"},
    {"module_open", "オープン"},
    {"module_closed", "未オープン"},
    {"command", "コマンド"},
    {"command_line", "SCPI コマンド"},
    {"send", "送信"},
    {"answer", "応答"},
    {"no_answer", "(応答なし)"},
    {"unreachable", "機器が応答しません。"},
    {"no_script", "フロント パネルには JavaScript が必要です。上のアドレス文字列はそのまま使えます。"},
};

}  // namespace

// Any language but Japanese gets the English table. The tables live as long as the program, so the
// reference stays valid; they are filled during start-up, so initializers of globals elsewhere
// must not call this.
const TextTable& PageTexts(Language language)
{
    return language == Language::Japanese ? JAPANESE : ENGLISH;
}

}  // namespace web
