/*
 * Turns objdump text into a call graph, gives each function a frame size and finds the deepest
 * stack path from a root by a depth-first walk. The constructor parses first and estimates frames
 * from prologues, then lets the .su figures replace them; names reduced by plain_function_name
 * join the two sources. Edits to the graph must come before the walks they are to affect, because
 * problems pile up during walks and an edit does not withdraw them. stack_bound runs the whole
 * sequence for the firmware's entry points.
 */
#include "stack_report.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace emu {

std::string plain_function_name(std::string s) {
    const std::string anon_su = "{anonymous}", anon = "(anonymous namespace)";
    for (size_t p; (p = s.find(anon_su)) != std::string::npos;) s.replace(p, anon_su.size(), anon);
    // drop the parameter list: the '(' matching the last ')'
    if (!s.empty() && s.back() == ')') {
        int depth = 0;
        // Scanning backwards with a depth count removes nested parameter lists whole: "void g(void
        // (*)(int))" returns to depth 0 only at the '(' after g, leaving "void g".
        for (size_t i = s.size(); i-- > 0;) {
            if (s[i] == ')')
                depth++;
            else if (s[i] == '(' && --depth == 0) {
                s.resize(i);
                break;
            }
        }
    }
    // drop a return type: the last space outside parentheses
    int depth = 0;
    // The depth count protects the space in "(anonymous namespace)": "int (anonymous
    // namespace)::f" is cut after "int", not inside the parentheses.
    for (size_t i = s.size(); i-- > 0;) {
        if (s[i] == ')')
            depth++;
        else if (s[i] == '(')
            depth--;
        else if (s[i] == ' ' && depth == 0) {
            s = s.substr(i + 1);
            break;
        }
    }
    return s;
}

namespace {

unsigned reg_count(const std::string& list) {  // "{r4, r5, r6, lr}"
    unsigned n = 0;
    // The stmdb form has "sp!, " before the brace, which must not count as a register. With no
    // brace, npos + 1 is 0 and the whole text is read.
    std::string inner = list.substr(list.find('{') + 1);
    if (const size_t end = inner.find('}'); end != std::string::npos) inner.resize(end);
    std::stringstream ss(inner);
    std::string item;
    while (std::getline(ss, item, ',')) {
        item.erase(std::remove(item.begin(), item.end(), ' '), item.end());
        const size_t dash = item.find('-');
        if (dash != std::string::npos) {
            // A range counts both ends: "{r4-r7, lr}" gives 7 - 4 + 1 = 4, then lr makes 5, so a
            // push of 20 bytes.
            const int a = std::atoi(item.c_str() + 1), b = std::atoi(item.c_str() + dash + 2);
            n += static_cast<unsigned>(b - a + 1);
        } else if (!item.empty()) {
            n++;
        }
    }
    return n;
}

}  // namespace

StackAnalysis::StackAnalysis(const std::string& elf, const std::string& su_dir, const std::string& objdump) {
    // Names are demangled so that they can match the .su entries. Error output is dropped; a
    // failed run shows as a listing without functions, which throws below.
    const std::string cmd = objdump + " -d -C --no-show-raw-insn '" + elf + "' 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
    if (!p) throw std::runtime_error("cannot run " + objdump);
    StackFunction* cur = nullptr;
    unsigned insn_index = 0;
    char line[1024];
    bool any = false;
    while (fgets(line, sizeof line, p.get())) {
        std::string l(line);
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
        const size_t lt = l.find(" <");
        if (!l.empty() && std::isxdigit(static_cast<unsigned char>(l[0])) && lt != std::string::npos && l.size() > 2 &&
            l.compare(l.size() - 2, 2, ">:") == 0) {
            const std::string name = plain_function_name(l.substr(lt + 2, l.size() - 2 - (lt + 2)));
            // Map nodes do not move on insertion, so cur stays valid. Overloads reduce to one name
            // and share this entry, merging their callees.
            cur = &fns_[name];
            cur->name = name;
            insn_index = 0;
            any = true;
            continue;
        }
        if (!cur) continue;
        // "  8002a84:\tpush\t{r4, r5, r6, lr}"
        const size_t colon = l.find(":\t");
        if (colon == std::string::npos || l.find_first_not_of(" 0123456789abcdef") != colon) continue;
        std::string rest = l.substr(colon + 2);
        const size_t tab = rest.find('\t');
        const std::string op = rest.substr(0, tab);
        std::string args = tab == std::string::npos ? "" : rest.substr(tab + 1);
        const size_t comment = args.find("\t@");
        if (comment != std::string::npos) args.resize(comment);
        ++insn_index;
        // Saved registers and locals add up: push {r4, lr} then sub sp, #16 gives 8 + 16 = 24.
        // Looking only at the first eight instructions keeps later stack adjustments out of the
        // frame.
        if (insn_index <= 8) {  // prologue
            if (op == "push" || op == "push.w" || (op.rfind("stmdb", 0) == 0 && args.rfind("sp!", 0) == 0))
                cur->frame += 4 * reg_count(args);
            else if ((op == "sub" || op == "sub.w" || op == "subw") && args.rfind("sp, ", 0) == 0) {
                const size_t hash = args.find('#');
                if (hash != std::string::npos)
                    cur->frame += static_cast<uint32_t>(std::strtoul(args.c_str() + hash + 1, nullptr, 0));
            }
        }
        const bool call = op == "bl" || op == "blx";
        const bool branch = op == "b" || op == "b.n" || op == "b.w";
        if ((call || branch) && args.find('<') != std::string::npos) {
            // The first '<' and the last '>' enclose the whole symbol even when a template name
            // has angle brackets of its own.
            const size_t a = args.find('<'), e = args.rfind('>');
            if (a != std::string::npos && e != std::string::npos && e > a) {
                std::string tname = args.substr(a + 1, e - a - 1);
                const bool inside = tname.find('+') != std::string::npos;
                if (inside) continue;  // a branch within a function
                tname = plain_function_name(tname);
                // A plain branch to the function's own start is a loop and needs no new frame. A
                // bl to itself stays in the list, so walk reports it as recursion.
                if (branch && tname == cur->name) continue;
                if (std::find(cur->callees.begin(), cur->callees.end(), tname) == cur->callees.end())
                    cur->callees.push_back(tname);
            }
        } else if (op == "blx" || (op == "bx" && args != "lr")) {
            // The operand names no symbol, so the target is unknown; walk reports this until
            // resolve_indirect supplies the callees.
            cur->indirect = true;
        }
    }
    if (!any) throw std::runtime_error("no disassembly from " + cmd);

    // The compiler's own figures where it gave them.
    namespace fs = std::filesystem;
    if (fs::is_directory(su_dir)) {
        for (const auto& e : fs::recursive_directory_iterator(su_dir)) {
            if (e.path().extension() != ".su") continue;
            std::ifstream in(e.path());
            std::string l;
            while (std::getline(in, l)) {
                // path:line:col:function<TAB>bytes<TAB>qualifier
                const size_t t1 = l.find('\t');
                if (t1 == std::string::npos) continue;
                const size_t t2 = l.find('\t', t1 + 1);
                std::string where = l.substr(0, t1);
                size_t colon = where.size();
                for (int k = 0; k < 3 && colon != std::string::npos; ++k) colon = where.rfind(':', colon - 1);
                const std::string fn =
                    plain_function_name(colon == std::string::npos ? where : where.substr(colon + 1));
                const uint32_t bytes = static_cast<uint32_t>(std::strtoul(l.c_str() + t1 + 1, nullptr, 10));
                const std::string qual = t2 == std::string::npos ? "" : l.substr(t2 + 1);
                auto it = fns_.find(fn);
                if (it == fns_.end()) continue;  // removed by the linker
                ++su_entries_;
                // The first .su figure replaces the prologue estimate even when smaller; later
                // ones for the same name can only raise it. An estimate of 24 followed by entries
                // 16 and 40 becomes 16, then 40.
                if (!it->second.from_su || bytes > it->second.frame) it->second.frame = bytes;
                it->second.from_su = true;
                it->second.dynamic = it->second.dynamic || qual.find("dynamic") != std::string::npos;
            }
        }
    }
}

// Returns the function's own frame plus its costliest callee, memoised by name. on_path holds the
// chain of callers and is restored before a normal return.
StackPath StackAnalysis::walk(const std::string& fn, std::vector<std::string>& on_path) const {
    if (auto m = memo_.find(fn); m != memo_.end()) return m->second;
    auto it = fns_.find(fn);
    if (it == fns_.end()) {
        // The missing function adds no bytes to the total, so the bound holds only if problems()
        // is checked too.
        problems_.push_back("call to " + fn + ", which is not in the disassembly");
        return {};
    }
    const StackFunction& f = it->second;
    if (f.indirect) problems_.push_back(fn + " calls through a register");
    if (f.dynamic) problems_.push_back(fn + " has a dynamic stack frame");
    on_path.push_back(fn);
    StackPath best;
    for (const auto& c : f.callees) {
        if (std::find(on_path.begin(), on_path.end(), c) != on_path.end()) {
            problems_.push_back("recursion: " + fn + " -> " + c);
            continue;
        }
        StackPath sub = walk(c, on_path);
        // The empty test lets a first callee with a zero frame still appear in the reported path.
        if (sub.bytes > best.bytes || best.functions.empty()) best = sub;
    }
    on_path.pop_back();
    StackPath r;
    r.bytes = f.frame + best.bytes;
    r.functions.push_back(fn);
    r.functions.insert(r.functions.end(), best.functions.begin(), best.functions.end());
    memo_[fn] = r;
    return r;
}

// Names must be in plain form, and an unknown fn is ignored. An empty target list just clears the
// mark, stating that the call reaches nothing.
void StackAnalysis::resolve_indirect(const std::string& fn, const std::vector<std::string>& targets) {
    auto it = fns_.find(fn);
    if (it == fns_.end()) return;
    it->second.indirect = false;
    for (const auto& t : targets)
        if (std::find(it->second.callees.begin(), it->second.callees.end(), t) == it->second.callees.end())
            it->second.callees.push_back(t);
    // Totals of callers include this function's subtree, so the whole memo goes, not just one
    // entry.
    memo_.clear();
}

void StackAnalysis::remove_call(const std::string& from, const std::string& to) {
    auto it = fns_.find(from);
    if (it == fns_.end()) return;
    auto& c = it->second.callees;
    c.erase(std::remove(c.begin(), c.end(), to), c.end());
    memo_.clear();
}

// Zero can mean an unknown name as well as a function without a frame.
uint32_t StackAnalysis::frame(const std::string& fn) const {
    auto it = fns_.find(fn);
    return it == fns_.end() ? 0 : it->second.frame;
}

StackPath StackAnalysis::deepest(const std::string& root) const {
    std::vector<std::string> on_path;
    return walk(root, on_path);
}

// Covers only what the walks so far have reached, so call it after deepest. Repeated walks can
// record the same text again, hence the sort and unique on a copy.
std::vector<std::string> StackAnalysis::problems() const {
    std::vector<std::string> p = problems_;
    std::sort(p.begin(), p.end());
    p.erase(std::unique(p.begin(), p.end()), p.end());
    return p;
}

StackBound stack_bound(StackAnalysis& sa) {
    // Must precede the first walk, or the start-up's register call would be recorded as a problem
    // for good.
    sa.resolve_indirect("Reset_Handler", {});
    StackBound b;
    b.main_loop = sa.deepest("Reset_Handler");
    b.tick = sa.deepest("SysTick_Handler");
    b.dma = sa.deepest("DMA1_Channel1_IRQHandler");
    b.ptt = sa.deepest("EXTI15_10_IRQHandler");
    // With main 400, tick 100, DMA 60 and PTT 80 bytes this is 400 + 36 + 100 + 36 + 80 = 652; DMA
    // and PTT are never counted together.
    b.bytes = b.main_loop.bytes + StackBound::EXCEPTION_FRAME + b.tick.bytes + StackBound::EXCEPTION_FRAME +
              std::max(b.dma.bytes, b.ptt.bytes);
    return b;
}

}  // namespace emu
