// Front panel in the terminal: the glass in half blocks, the lamp and the
// output lines beside it, keys for the buttons and the inputs. Virtual time
// follows the wall clock.
#include <curses.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <string>

#include <app/corvel.h>

#include "commands.h"
#include "files.h"
#include "front_end.h"
#include "legend.h"
#include "linelog.h"
#include "scenario.h"
#include "screenshot.h"

namespace amp_sim {

namespace {

constexpr int GLASS_ROWS = GLASS_H / 2;  // two pixel rows per terminal line
constexpr int PANEL_X = GLASS_W + 4;
// The right column's widest line: a recent line change such as
// "123456.789 ms BAND_D low band data 15 (no band)".
constexpr int PANEL_W = 48;
constexpr int MIN_COLS = PANEL_X + PANEL_W + 1;
// Screenshots and glass texts, in a folder of their own below the current one.
constexpr const char* OUT_DIR = "amp_sim_live";
constexpr int LEGEND_KEYS = 4;  // its title and the three keys, always shown
constexpr int MIN_LINES = GLASS_ROWS + 12 + LEGEND_KEYS;

constexpr double FORWARD_W[] = {0, 0.5, 1, 2, 5, 10, 20, 30, 40, 50, 60, 70, 76.2};
constexpr double REFLECTED_W[] = {0, 0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 40};

enum Pair : short { GLASS_LIT = 1, GLASS_DIM, LAMP_ON, HELP, TITLE };

const char* const MODE_TEXT[] = {"work", "settings", "calibration"};

class Panel {
public:
    explicit Panel(Board& e) : e_(e) {}

    int run() {
        apply_default_inputs(e_);
        e_.enable_line_log(true);
        e_.power_up();
        decoder_.emplace(e_);
        init_screen();
        auto last = std::chrono::steady_clock::now();
        bool quit = false;
        while (!quit) {
            for (int ch = getch(); ch != ERR; ch = getch()) {
                if (!key(ch)) quit = true;
            }
            const auto now = std::chrono::steady_clock::now();
            const double wall = std::chrono::duration<double>(now - last).count();
            last = now;
            // Bounded, so a stalled terminal does not make the firmware jump ahead.
            const Cycles target = e_.now() + static_cast<Cycles>(std::min(wall, 0.1) * static_cast<double>(CPU_HZ));
            if (release_at_ && release_at_ <= target) {
                if (release_at_ > e_.now()) e_.run_for(release_at_ - e_.now());
                e_.set_adc(Channel::Keys, LADDER_NONE);
                held_ = nullptr;
                release_at_ = 0;
            }
            if (target > e_.now()) e_.run_for(target - e_.now());
            take_changes();
            draw();
        }
        endwin();
        return 0;
    }

private:
    void init_screen() {
        initscr();
        cbreak();
        noecho();
        keypad(stdscr, TRUE);
        curs_set(0);
        timeout(20);
        if (has_colors()) {
            start_color();
            use_default_colors();
            init_pair(GLASS_LIT, COLOR_BLACK, COLOR_GREEN);
            init_pair(GLASS_DIM, COLOR_BLACK, COLOR_WHITE);
            init_pair(LAMP_ON, COLOR_WHITE, COLOR_RED);
            init_pair(HELP, COLOR_CYAN, -1);
            init_pair(TITLE, COLOR_YELLOW, -1);
        }
    }

    void press(uint16_t count, const char* name) {
        e_.set_adc(Channel::Keys, count);
        held_ = name;
        release_at_ = e_.now() + TAP_HELD;
    }

    void set_forward() { e_.set_adc(Channel::Forward, watts_to_count(FORWARD_W[fwd_], ohms())); }
    void set_reflected() { e_.set_adc(Channel::Reflected, watts_to_count(REFLECTED_W[ref_], ohms())); }
    double ohms() const { return impedance_of(e_.firmware().settings[SET_OUT_Z]); }

    void set_band(unsigned code) {
        band_ = code % BAND_CODES;
        set_band_data(e_, band_);
    }

    // False to quit.
    bool key(int ch) {
        switch (ch) {
            case 'q':
            case 'Q':
                return false;
            case 'm':
                press(LADDER_MODE, "MODE");
                break;
            case 'n':
                press(LADDER_NEXT, "NEXT");
                break;
            case 'a':
                press(LADDER_ACTION, "ACTION");
                break;
            case 'p':
            case ' ':
                ptt_ = !ptt_;
                e_.drive(PTT_IN, ptt_);
                break;
            case 'b':
                set_band(band_ + 1);
                break;
            case 'B':
                set_band(band_ + BAND_CODES - 1);
                break;
            case 'f':
                fwd_ = std::min<std::size_t>(fwd_ + 1, std::size(FORWARD_W) - 1);
                set_forward();
                break;
            case 'F':
                fwd_ = fwd_ ? fwd_ - 1 : 0;
                set_forward();
                break;
            case 'r':
                ref_ = std::min<std::size_t>(ref_ + 1, std::size(REFLECTED_W) - 1);
                set_reflected();
                break;
            case 'R':
                ref_ = ref_ ? ref_ - 1 : 0;
                set_reflected();
                break;
            case 'v':
                volts_ = std::min(volts_ + 0.5, 30.0);
                e_.set_ina226_register(volts_to_ina226(volts_));
                break;
            case 'V':
                volts_ = std::max(volts_ - 0.5, 0.0);
                e_.set_ina226_register(volts_to_ina226(volts_));
                break;
            case 'c':
                amps_ = std::min(amps_ + 1.0, 60.0);
                e_.set_adc(Channel::Current, amps_to_count(amps_));
                break;
            case 'C':
                amps_ = std::max(amps_ - 1.0, -5.0);
                e_.set_adc(Channel::Current, amps_to_count(amps_));
                break;
            case 'i':
                ina_ = !ina_;
                if (ina_) {
                    e_.attach_ina226(DEFAULT_INA226_ADDRESS, volts_to_ina226(volts_));
                } else {
                    e_.detach_ina226();
                }
                break;
            case 's': {
                std::string err;
                const std::string name = out_name(".png", err);
                status_ = !name.empty() && write_screenshot(e_, name, err) ? "wrote " + name : err;
                break;
            }
            case 'd': {
                std::string err;
                const std::string name = out_name(".txt", err);
                status_ = !name.empty() && write_file_atomic(name, glass_text(e_), err) ? "wrote " + name : err;
                break;
            }
            default:
                break;
        }
        return true;
    }

    void take_changes() {
        for (const auto& c : e_.take_line_changes()) {
            if (auto text = decoder_->apply(c)) {
                // Keep the last few changes worth reading (not every attenuator bit).
                recent_[recent_next_++ % recent_.size()] = compact(*text);
            }
        }
    }

    void put(int y, int x, const wchar_t* s) { mvaddwstr(y, x, s); }

    void draw_glass() {
        const bool lit = backlight_on(e_);
        const short pair = lit ? GLASS_LIT : GLASS_DIM;
        // Frame of the module.
        mvaddstr(1, 0, "+");
        mvaddstr(1, GLASS_W + 1, "+");
        mvaddstr(GLASS_ROWS + 2, 0, "+");
        mvaddstr(GLASS_ROWS + 2, GLASS_W + 1, "+");
        for (int x = 1; x <= GLASS_W; ++x) {
            mvaddstr(1, x, "-");
            mvaddstr(GLASS_ROWS + 2, x, "-");
        }
        for (int r = 0; r < GLASS_ROWS; ++r) {
            mvaddstr(r + 2, 0, "|");
            mvaddstr(r + 2, GLASS_W + 1, "|");
        }
        attron(COLOR_PAIR(pair));
        if (!lit) attron(A_DIM);
        for (int r = 0; r < GLASS_ROWS; ++r) {
            move(r + 2, 1);
            for (int x = 0; x < GLASS_W; ++x) {
                const bool top = e_.glass_pixel(x, 2 * r);
                const bool bottom = e_.glass_pixel(x, 2 * r + 1);
                const wchar_t* c = top && bottom ? L"\u2588" : top ? L"\u2580" : bottom ? L"\u2584" : L" ";
                addwstr(c);
            }
        }
        if (!lit) attroff(A_DIM);
        attroff(COLOR_PAIR(pair));
    }

    // The next numbered file in the output folder, made when first needed; empty on failure.
    std::string out_name(const char* extension, std::string& err) {
        std::error_code ec;
        std::filesystem::create_directories(OUT_DIR, ec);
        if (ec) {
            err = std::string("cannot make ") + OUT_DIR + ": " + ec.message();
            return "";
        }
        return std::string(OUT_DIR) + "/glass_" + std::to_string(++shots_) + extension;
    }

    // A line-log entry without its column padding, to fit the panel.
    static std::string compact(const std::string& s) {
        std::string out;
        for (const char c : s) {
            if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
            out += c;
        }
        return out;
    }

    void line(int& y, const std::string& s, int attr = 0) {
        if (attr) attron(attr);
        mvaddnstr(y, PANEL_X, s.c_str(), COLS - PANEL_X - 1);
        if (attr) attroff(attr);
        clrtoeol();
        ++y;
    }

    static std::string bits(const Board& e, const auto& lines) {
        std::string s;
        for (std::size_t i = lines.size(); i-- > 0;) s += e.level(lines[i]) ? '1' : '0';
        return s;
    }

    void draw_panel() {
        char buf[160];
        int y = 2;
        const bool ptt = e_.level(PTT_IN);
        const FirmwareView fw = e_.firmware();
        line(y, std::string("PTT in      ") + (ptt ? "TRANSMIT" : "receive"), ptt ? A_BOLD : 0);
        const bool lamp = lamp_lit(e_);
        if (lamp) attron(COLOR_PAIR(LAMP_ON) | A_BOLD);
        mvaddstr(y, PANEL_X, lamp ? " TX LAMP LIT " : " tx lamp dark ");
        if (lamp) attroff(COLOR_PAIR(LAMP_ON) | A_BOLD);
        clrtoeol();
        y += 2;
        line(y, "Attenuator  " + format_att(att_code(e_)) + "   lines C16..C05 " + bits(e_, ATT_LINES));
        line(y, "Filter      " + describe_band(lpf_code(e_)) + "   lines D3..D0 " + bits(e_, LPF_LINES));
        line(y, "Band data   " + describe_band(band_data_code(e_)) + "   lines DCBA " + bits(e_, BAND_LINES));
        line(y, std::string("Backlight   ") + (backlight_on(e_) ? "on" : "off"));
        line(y, std::string("Screen      ") + (fw.prog_state < 3 ? MODE_TEXT[fw.prog_state] : "?"));
        ++y;
        line(y, "Inputs", A_UNDERLINE);
        std::snprintf(buf, sizeof buf, "forward     %5.1f W  (count %u)",
                      count_to_watts(e_.adc(Channel::Forward), ohms()), e_.adc(Channel::Forward));
        line(y, buf);
        std::snprintf(buf, sizeof buf, "reflected   %5.1f W  (count %u)",
                      count_to_watts(e_.adc(Channel::Reflected), ohms()), e_.adc(Channel::Reflected));
        line(y, buf);
        std::snprintf(buf, sizeof buf, "            at %.0f ohm (the firmware's setting)", ohms());
        line(y, buf);
        if (ina_) {
            std::snprintf(buf, sizeof buf, "supply      %5.2f V  (INA226 at 0x40)", volts_);
        } else {
            std::snprintf(buf, sizeof buf, "supply      INA226 absent");
        }
        line(y, buf);
        std::snprintf(buf, sizeof buf, "current     %5.1f A  (count %u)", amps_, e_.adc(Channel::Current));
        line(y, buf);
        std::snprintf(buf, sizeof buf, "button      %s", held_ ? held_ : "-");
        line(y, buf);
        ++y;
        line(y, "Recent line changes", A_UNDERLINE);
        for (std::size_t i = 0; i < 6; ++i) {
            const std::size_t k = (recent_next_ + recent_.size() - 6 + i) % recent_.size();
            line(y, recent_[k]);
        }
    }

    void draw_help() {
        int y = GLASS_ROWS + 4;
        attron(COLOR_PAIR(HELP));
        mvaddstr(y++, 0, "Buttons: m MODE   n NEXT   a ACTION        PTT: p or space toggles       q quit");
        mvaddstr(y++, 0, "Band data: b up  B down     Forward: f up  F down     Reflected: r up  R down");
        mvaddstr(y++, 0, "Supply: v up  V down (0.5 V)     Current: c up  C down (1 A)     i INA226 present/absent");
        mvaddstr(y++, 0, (std::string("s screenshot (PNG)   d glass text (into ") + OUT_DIR + "/)").c_str());
        attroff(COLOR_PAIR(HELP));
        clrtoeol();
        move(y, 0);
        clrtoeol();
        mvaddnstr(y, 0, status_.c_str(), COLS - 1);
        draw_legend(y + 2);
    }

    // The screen in English: what the keys do now, then what its labels
    // mean, as far as the terminal has lines for them.
    void draw_legend(int y) {
        const Legend l = legend(e_.firmware());
        auto row = [&](const std::string& text, int attr = 0) {
            if (y >= LINES) return;
            if (attr) attron(attr);
            mvaddnstr(y, 0, text.c_str(), COLS - 1);
            if (attr) attroff(attr);
            clrtoeol();
            ++y;
        };
        row(l.screen + ", in English: the keys now, then the labels", A_UNDERLINE);
        for (const auto& k : l.keys) row("  " + k.shown + std::string(8 - k.shown.size(), ' ') + k.meaning);
        for (const auto& f : l.fields) row("  " + (f.shown.empty() ? f.meaning : f.shown + "  " + f.meaning));
        for (; y < LINES; ++y) {
            move(y, 0);
            clrtoeol();
        }
    }

    void draw() {
        if (COLS < MIN_COLS || LINES < MIN_LINES) {
            erase();
            mvprintw(0, 0, "amp_sim live needs a terminal of at least %dx%d (now %dx%d); q quits", MIN_COLS, MIN_LINES,
                     COLS, LINES);
            refresh();
            return;
        }
        char title[160];
        std::snprintf(title, sizeof title, "amp_sim live - %s - virtual time %.3f s%s", e_.name(),
                      static_cast<double>(e_.now()) / static_cast<double>(CPU_HZ),
                      e_.halted() ? "  FIRMWARE STOPPED" : "");
        attron(COLOR_PAIR(TITLE) | A_BOLD);
        mvaddstr(0, 0, title);
        attroff(COLOR_PAIR(TITLE) | A_BOLD);
        clrtoeol();
        draw_glass();
        draw_panel();
        draw_help();
        refresh();
    }

    Board& e_;
    std::optional<LineDecoder> decoder_;
    std::array<std::string, 16> recent_{};
    std::size_t recent_next_ = 0;
    bool ptt_ = false;
    unsigned band_ = 0;
    std::size_t fwd_ = 0;
    std::size_t ref_ = 0;
    double volts_ = DEFAULT_SUPPLY_V;
    double amps_ = 0.0;
    bool ina_ = true;
    const char* held_ = nullptr;
    Cycles release_at_ = 0;
    unsigned shots_ = 0;
    std::string status_;
};

bool utf8_locale() {
    const char* cs = std::setlocale(LC_ALL, "");
    std::string name = cs ? cs : "";
    auto utf8 = [](const std::string& n) {
        std::string l = n;
        for (char& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return l.find("utf-8") != std::string::npos || l.find("utf8") != std::string::npos;
    };
    if (utf8(name)) return true;
    // The blocks need UTF-8; fall back to the C library's UTF-8 locale.
    cs = std::setlocale(LC_ALL, "C.UTF-8");
    return cs != nullptr;
}

}  // namespace

int live(Board& engine) {
    if (!utf8_locale()) {
        std::fprintf(stderr, "amp_sim live: no UTF-8 locale available for the block characters\n");
        return 2;
    }
    return Panel(engine).run();
}

}  // namespace amp_sim
