/*
 * Computes shell-completion candidates for a partly typed command line, and builds the commands
 * and scripts that ask for them. A script from one of the Gen*Completion functions runs the
 * program with the hidden request command and the words typed so far. That command's RunE passes
 * the words to GetCompletions. GetCompletions finds the target command and decides whether a flag
 * value, a flag name, a subcommand or a positional is being completed, and the request command
 * prints one candidate per line and then ":N" with the directive bits. InitDefaultCompletionCmd
 * installs both the request command and the `completion` command whose children print the scripts;
 * it does nothing on a command that has no children yet.
 */
#include "pkg/cli/completion.h"

#include <algorithm>
#include <cctype>

#include "pkg/printf/printf.h"

namespace qox::cli {

namespace {

// Turns directive bits into readable names for the trace the request command writes to stderr. For
// example, CompNoSpace|CompNoFileComp gives "ShellCompDirectiveNoSpace,
// ShellCompDirectiveNoFileComp", listed in the order of the add calls below. A nonzero value with
// none of these bits gives an empty string.
std::string DirectiveNames(int d) {
  if (d == CompDefault) return "ShellCompDirectiveDefault";
  std::string out;
  auto add = [&](int bit, const char* name) {
    if (d & bit) out += (out.empty() ? "" : ", ") + std::string(name);
  };
  add(CompError, "ShellCompDirectiveError");
  add(CompNoSpace, "ShellCompDirectiveNoSpace");
  add(CompNoFileComp, "ShellCompDirectiveNoFileComp");
  add(CompFilterFileExt, "ShellCompDirectiveFilterFileExt");
  add(CompFilterDirs, "ShellCompDirectiveFilterDirs");
  add(CompKeepOrder, "ShellCompDirectiveKeepOrder");
  return out;
}

// Shell function names allow letters, digits and underscores only.
std::string FuncName(const Command& root) {
  // Every other character becomes '_', so "my-tool.v2" becomes "my_tool_v2", which the scripts use
  // in names like __start_@FN@ and _@FN@.
  std::string n = root.Name();
  for (char& c : n) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') c = '_';
  }
  return n;
}

// A word in single quotes for POSIX shells, fish and PowerShell alike
// (command names hold no single quotes in practice; they are escaped anyway).
std::string ShellQuote(const std::string& s) {
  // Each quote becomes '\'' (close the quote, an escaped quote, reopen), so a'b becomes 'a'\''b'.
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// A lone "-" counts as a flag word, which is how typing just "-" asks for every flag, shorthands
// included.
bool IsFlagWord(const std::string& s) { return s.size() > 0 && s[0] == '-'; }

// Merging first makes inherited persistent flags visible in Flags(). A one-letter name is tried as
// a shorthand before a long name, so "o" finds the flag whose shorthand is o, even if some flag is
// also named "o".
Flag* FindFlag(Command& cmd, std::string_view name) {
  cmd.MergePersistentFlags();
  if (name.size() == 1) {
    if (Flag* f = cmd.Flags().ShorthandLookup(name)) return f;
  }
  return cmd.Flags().Lookup(name);
}

// Flags keep Changed from any earlier parse of the same objects; clearing it means only the words
// on this line count as "already given" when flag names are offered.
void ResetFlags(Command& cmd) {
  cmd.MergePersistentFlags();
  for (Flag* f : cmd.Flags().All()) f->Changed = false;
}

// Fills a script template: @FN@ the shell function name, @REQ@ the request
// command, @QNAME@ the quoted program name, @NAME@ the program name.
void WriteScript(std::string s, const Command& root, const std::string& fn, const char* request, std::ostream& w) {
  // Every occurrence of the key is replaced, searching again from the start of the text after each
  // replacement.
  auto put = [&](const std::string& key, const std::string& val) {
    for (size_t p; (p = s.find(key)) != std::string::npos;) s.replace(p, key.size(), val);
  };
  put("@FN@", fn);
  put("@REQ@", request);
  put("@QNAME@", ShellQuote(root.Name()));
  put("@NAME@", root.Name());
  w << s;
}

}  // namespace

// No candidates and no file names; the completion commands use it so the shell offers nothing
// after them.
Completions NoFileCompletions(Command&, const Args&, std::string_view) { return {{}, CompNoFileComp}; }

Completions GetCompletions(Command& root, const Args& words) {
  // Every early exit returns this CompError result, and the scripts then offer nothing.
  Completions none{{}, CompError};
  // The last word is the one under the cursor, empty when the cursor follows a space, and the
  // words before it name the command. For example, {"get","--out"} gives toComplete "--out" and
  // trimmed {"get"}.
  std::string toComplete = words.empty() ? "" : words.back();
  Args trimmed(words.begin(), words.empty() ? words.end() : words.end() - 1);

  // Find runs twice: first for the command and its error, then again for the words left after the
  // command path.
  auto [cmd, err] = root.Find(trimmed);
  if (err || !cmd) return none;
  Args rest;
  root.Find(trimmed, &rest);

  // Is a flag's value being completed?
  Flag* valueFlag = nullptr;
  std::string valuePrefix;
  if (!cmd->DisableFlagParsing) {
    std::string name;
    // For example, "--output=js" gives name "output", valuePrefix "--output=" and toComplete "js";
    // "-vo=js" takes the letter just before '=', which is "o".
    if (IsFlagWord(toComplete) && toComplete.find('=') != std::string::npos) {
      size_t eq = toComplete.find('=');
      name = toComplete.starts_with("--") ? toComplete.substr(2, eq - 2) : toComplete.substr(eq - 1, 1);
      valuePrefix = toComplete.substr(0, eq + 1);
      toComplete = toComplete.substr(eq + 1);
      valueFlag = FindFlag(*cmd, name);
      // An unknown flag before '=' gives CompError.
      if (!valueFlag) return none;
    } else if (!IsFlagWord(toComplete) && !rest.empty() && IsFlagWord(rest.back()) &&
               rest.back().find('=') == std::string::npos && rest.back() != "--") {
      // The word under the cursor follows a bare flag word such as "--output", or "-vo" (whose
      // last letter is "o"). It is that flag's value only when the flag has no NoOptDefVal, that
      // is, when the flag cannot stand alone.
      const std::string& prev = rest.back();
      name = prev.starts_with("--") ? prev.substr(2) : prev.substr(prev.size() - 1);
      Flag* f = FindFlag(*cmd, name);
      if (f && f->NoOptDefVal.empty()) {
        valueFlag = f;
        // The flag word is dropped so that the parse below does not see a flag with its value
        // missing.
        rest.pop_back();
      }
    }
  }

  // Mark the flags already given, so that they are not offered again.
  ResetFlags(*cmd);
  Args positional = rest;
  if (!cmd->DisableFlagParsing) {
    // Unknown flags are allowed so that a flag this command lacks does not stop completion; any
    // other parse error still gives CompError.
    ParseOptions lenient{.AllowUnknownFlags = true};
    if (Err e = cmd->Flags().Parse(rest, lenient)) return none;
    // With DisableFlagParsing, every leftover word counts as positional, flags included.
    positional = cmd->Flags().Args();
  }

  Completions out;
  if (valueFlag) {
    // A flag's own completion function takes priority over the file hints set by MarkFlagFilename
    // or MarkFlagDirname.
    if (valueFlag->Completion) {
      out = valueFlag->Completion(*cmd, positional, toComplete);
    } else if (valueFlag->DirsOnly) {
      out.directive = CompFilterDirs;
    } else if (!valueFlag->FileExtensions.empty()) {
      // The extensions are returned without valuePrefix, because the scripts read them as filters
      // rather than as candidates.
      out.items = valueFlag->FileExtensions;
      out.directive = CompFilterFileExt;
      return out;
    }
    // Candidates keep the "--flag=" part, because the shell replaces the whole word; for example,
    // "json" becomes "--output=json".
    if (!valuePrefix.empty()) {
      for (auto& item : out.items) item = valuePrefix + item;
    }
    return out;
  }

  if (IsFlagWord(toComplete) && !cmd->DisableFlagParsing) {
    out.directive = CompNoFileComp;
    // A flag already given is skipped unless its type is "stringArray", which may repeat. A long
    // name is offered whenever it starts with the word, so "--o" gives "--output" and "--" gives
    // all of them. Shorthands are offered only for the word "-". Each item carries its usage text
    // after a tab.
    auto offer = [&](FlagSet fs) {
      for (Flag* f : fs.All()) {
        if (f->Hidden) continue;
        const std::string t = f->Val->Type();
        bool repeatable = t == "stringArray";
        if (f->Changed && !repeatable) continue;
        std::string longName = "--" + f->Name;
        if (longName.starts_with(toComplete)) out.items.push_back(longName + "\t" + f->Usage);
        if (toComplete == "-" && !f->Shorthand.empty()) out.items.push_back("-" + f->Shorthand + "\t" + f->Usage);
      }
    };
    // Creates the help flag if it is missing, so --help is offered too.
    cmd->InitDefaultHelpFlag();
    offer(cmd->LocalFlags());
    offer(cmd->InheritedFlags());
    return out;
  }

  // Only the first positional gets ValidArgs or subcommand names; later positions go straight to
  // ValidArgsFunction.
  if (positional.empty()) {
    if (!cmd->ValidArgs.empty()) {
      for (const auto& v : cmd->ValidArgs) {
        if (v.starts_with(toComplete)) out.items.push_back(v);
      }
      out.directive = CompNoFileComp;
    } else if (cmd->HasSubCommands()) {
      for (Command* sub : cmd->Commands()) {
        // The help command is offered along with the available subcommands, each with its short
        // text after a tab.
        if ((sub->IsAvailableCommand() || sub->IsHelpCommand()) && sub->Name().starts_with(toComplete)) {
          out.items.push_back(sub->Name() + "\t" + sub->Short);
        }
      }
      out.directive = CompNoFileComp;
    }
    // Static candidates end the search; ValidArgsFunction is asked only when none matched, or when
    // neither list applied.
    if (!out.items.empty() || !cmd->ValidArgsFunction) return out;
  }
  if (cmd->ValidArgsFunction) {
    Completions more = cmd->ValidArgsFunction(*cmd, positional, toComplete);
    out.items.insert(out.items.end(), more.items.begin(), more.items.end());
    // The function's directive replaces any set above, such as CompNoFileComp.
    out.directive = more.directive;
  }
  return out;
}

void Command::InitDefaultCompletionCmd() {
  // A command without children gets neither command, so this must run after its subcommands are
  // added.
  if (!HasSubCommands()) return;
  // Children are matched by Name only, not by alias; an existing child with either name is kept
  // and not replaced.
  auto has = [&](std::string_view name) {
    return std::any_of(children_.begin(), children_.end(), [&](const auto& c) { return c->Name() == name; });
  };

  if (!has(kCompleteCmdName)) {
    auto req = std::make_unique<Command>();
    req->Use = std::string(kCompleteCmdName) + " [command-line]";
    req->Aliases = {kCompleteNoDescCmdName};
    req->Hidden = true;
    // With flag parsing off, every word reaches RunE unchanged, flags included, for GetCompletions
    // to read.
    req->DisableFlagParsing = true;
    req->Short = "Request shell completion choices for the specified command-line";
    req->Long = Sprintf(
        "%s is a special command that is used by the shell completion logic\n"
        "to request completion choices for the specified command-line.",
        kCompleteCmdName);
    // Prints the candidates and then ":N". For example, items {"get\tFetch"} with directive 4
    // print "get\tFetch" and ":4", or just "get" when the command is called by the no-description
    // alias. Only the text before a first newline is kept. It returns success even for CompError,
    // which travels in the directive.
    req->RunE = [](Command& c, const cli::Args& words) -> Err {
      Completions comps = GetCompletions(*c.Root(), words);
      const bool desc = c.CalledAs() != kCompleteNoDescCmdName;
      std::ostream& out = c.OutOrStdout();
      for (std::string item : comps.items) {
        if (size_t nl = item.find('\n'); nl != std::string::npos) item.resize(nl);
        if (!desc) {
          if (size_t tab = item.find('\t'); tab != std::string::npos) item.resize(tab);
        }
        out << item << "\n";
      }
      out << ":" << comps.directive << "\n";
      // Goes to stderr, which every script discards.
      c.ErrOrStderr() << "Completion ended with directive: " << DirectiveNames(comps.directive) << "\n";
      return {};
    };
    AddCommand(std::move(req));
  }

  // The request command is already in place at this point, so turning off `completion` or defining
  // one's own still leaves completion requests working.
  if (CompletionOpts.DisableDefaultCmd || has("completion")) return;
  const std::string name = Name();
  auto completion = std::make_unique<Command>();
  completion->Use = "completion";
  completion->Short = "Generate the autocompletion script for the specified shell";
  completion->Long = Sprintf(
      "Generate the autocompletion script for %s for the specified shell.\n"
      "See each sub-command's help for details on how to use the generated script.\n",
      name);
  completion->Args = NoArgs();
  completion->ValidArgsFunction = NoFileCompletions;
  completion->Hidden = CompletionOpts.HiddenDefaultCmd;
  // The group is read here, so SetCompletionCommandGroupID only takes effect if it is called
  // before this.
  completion->GroupID = completionGroupID_;

  struct Shell {
    const char* use;
    const char* title;
    void (*gen)(const Command&, std::ostream&, bool);
    const char* how;
  };
  const Shell shells[] = {
      {"bash", "bash", GenBashCompletion,
       "It needs bash 4.1 or later. To load completions in your current shell session:\n\n"
       "\tsource <(%[1]s completion bash)\n\n"
       "To load completions for every new session, write the script to your completions directory:\n\n"
       "\t%[1]s completion bash > ~/.local/share/bash-completion/completions/%[1]s\n"},
      {"zsh", "zsh", GenZshCompletion,
       "If shell completion is not already enabled in your environment you will need\n"
       "to enable it once:\n\n"
       "\techo \"autoload -U compinit; compinit\" >> ~/.zshrc\n\n"
       "To load completions in your current shell session:\n\n"
       "\tsource <(%[1]s completion zsh)\n\n"
       "To load completions for every new session, write the script into a directory of your $fpath:\n\n"
       "\t%[1]s completion zsh > \"${fpath[1]}/_%[1]s\"\n"},
      {"fish", "fish", GenFishCompletion,
       "To load completions in your current shell session:\n\n"
       "\t%[1]s completion fish | source\n\n"
       "To load completions for every new session:\n\n"
       "\t%[1]s completion fish > ~/.config/fish/completions/%[1]s.fish\n"},
      {"powershell", "powershell", GenPowerShellCompletion,
       "To load completions in your current shell session:\n\n"
       "\t%[1]s completion powershell | Out-String | Invoke-Expression\n\n"
       "To load completions for every new session, add the output of the above command\n"
       "to your powershell profile.\n"},
  };
  for (const Shell& sh : shells) {
    auto c = std::make_unique<Command>();
    c->Use = sh.use;
    c->Short = Sprintf("Generate the autocompletion script for %s", sh.title);
    std::string how = sh.how;
    // "%[1]s" stands for the program's name in the texts above.
    for (size_t p; (p = how.find("%[1]s")) != std::string::npos;) how.replace(p, 5, name);
    c->Long = Sprintf("Generate the autocompletion script for the %s shell.\n\n", sh.title) + how;
    c->Args = NoArgs();
    c->DisableFlagsInUseLine = true;
    c->ValidArgsFunction = NoFileCompletions;
    // The flag binds to the bool by pointer, so the bool lives in a shared_ptr that the RunE
    // lambda also holds, which keeps it alive as long as the command. Without the flag it stays
    // false, and descriptions stay on.
    auto noDesc = std::make_shared<bool>(false);
    if (!CompletionOpts.DisableNoDescFlag) {
      c->Flags().BoolVar(noDesc.get(), "no-descriptions", false, "disable completion descriptions");
    }
    auto gen = sh.gen;
    c->RunE = [gen, noDesc](Command& cmd, const cli::Args&) -> Err {
      // The script is always generated from the root, wherever this command sits in the tree.
      gen(*cmd.Root(), cmd.OutOrStdout(), !*noDesc);
      return {};
    };
    completion->AddCommand(std::move(c));
  }
  AddCommand(std::move(completion));
}

// ---------------------------------------------------------------- scripts

void GenBashCompletion(const Command& root, std::ostream& w, bool descriptions) {
  (void)descriptions;  // bash shows no descriptions
  // Bash always asks through the no-description request name, since it shows no descriptions; the
  // script also cuts anything after a tab.
  const std::string fn = FuncName(root);
  // The script glues "--flag", "=" and "value" back into one word and asks the program. It takes
  // the directive from a last line that starts with ':', and strips the part of cur up to the last
  // "=" or ":" from each candidate, since readline replaces only the rest.
  std::string s = R"SH(# bash completion for @NAME@                                -*- shell-script -*-
#
# Asks "@NAME@ __complete WORDS..." for the candidates of the word under the
# cursor. The answer is one candidate per line and a last line ":N" whose bits
# say: 1 error, 2 no space after, 4 no file names, 8 the candidates are file
# extensions, 16 directories only, 32 keep the order.

__@FN@_debug() {
    if [[ -n ${BASH_COMP_DEBUG_FILE-} ]]; then
        echo "$*" >> "${BASH_COMP_DEBUG_FILE}"
    fi
}

__start_@FN@() {
    local -a words=() comps=()
    local i w glue=0
    COMPREPLY=()

    # Bash splits words at "=" and ":"; put "--flag=value" back together.
    for ((i = 0; i <= COMP_CWORD; i++)); do
        w=${COMP_WORDS[i]-}
        if ((${#words[@]} > 0)) && { [[ $w == "=" || $w == ":" ]] || ((glue)); }; then
            words[${#words[@]}-1]+=$w
            if [[ $w == "=" || $w == ":" ]]; then glue=1; else glue=0; fi
        else
            words+=("$w")
            glue=0
        fi
    done
    local cur=${words[${#words[@]}-1]}
    # What readline replaces is the part after the last "=" or ":".
    local bashcur=${COMP_WORDS[COMP_CWORD]-}
    if [[ $bashcur == "=" || $bashcur == ":" ]]; then bashcur=""; fi
    local strip=${cur%"$bashcur"}

    local prog=${words[0]}
    if [[ $prog == "~/"* ]]; then prog=$HOME/${prog#"~/"}; fi
    __@FN@_debug "request: ${words[*]}"
    local out
    out=$("$prog" @REQ@ "${words[@]:1}" 2>/dev/null) || return 0
    local directive=0 last=${out##*$'\n'}
    if [[ $last == :* ]]; then
        directive=${last#:}
        out=${out%"$last"}
        out=${out%$'\n'}
    fi
    if ! [[ $directive =~ ^[0-9]+$ ]]; then directive=0; fi
    __@FN@_debug "directive: $directive"
    if ((directive & 1)); then return 0; fi
    if [[ -n $out ]]; then mapfile -t comps <<<"$out"; fi

    if ((directive & 16)); then
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -d -- "$bashcur")
        return 0
    fi
    if ((directive & 8)); then
        compopt -o filenames 2>/dev/null
        local f ext keep
        while IFS= read -r f; do
            keep=0
            if [[ -d $f ]]; then
                keep=1
            else
                for ext in "${comps[@]}"; do
                    if [[ $f == *."$ext" ]]; then keep=1; fi
                done
            fi
            if ((keep)); then COMPREPLY+=("$f"); fi
        done < <(compgen -f -- "$bashcur")
        return 0
    fi

    local c
    for c in "${comps[@]}"; do
        c=${c%%$'\t'*}
        if [[ $c == "$cur"* ]]; then COMPREPLY+=("${c#"$strip"}"); fi
    done
    if ((directive & 2)); then compopt -o nospace 2>/dev/null; fi
    if ((directive & 32)); then compopt -o nosort 2>/dev/null; fi
    if ((${#COMPREPLY[@]} == 0)) && ! ((directive & 4)); then
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$bashcur")
    fi
    return 0
}

complete -F __start_@FN@ @QNAME@

# ex: ts=4 sw=4 et filetype=sh
)SH";
  WriteScript(std::move(s), root, fn, kCompleteNoDescCmdName, w);
}

void GenZshCompletion(const Command& root, std::ostream& w, bool descriptions) {
  // Colons in names are escaped because _describe splits "name:description" at ':'. Directive 32
  // uses -V so the order is kept, and directive 2 passes -S '' so no space is added.
  std::string s = R"SH(#compdef @NAME@
# zsh completion for @NAME@                                 -*- shell-script -*-

_@FN@() {
    local -a comps args
    local out directive=0 last line name desc prog

    args=("${(@)words[2,CURRENT]}")
    prog=${words[1]}
    out=$("$prog" @REQ@ "${args[@]}" 2>/dev/null) || return 1
    last=${out##*$'\n'}
    if [[ $last == :* ]]; then
        directive=${last#:}
        out=${out%"$last"}
        out=${out%$'\n'}
    fi
    [[ $directive == <-> ]] || directive=0
    (( directive & 1 )) && return 1

    local -a lines
    lines=("${(@f)out}")
    if (( directive & 16 )); then
        _files -/
        return
    fi
    if (( directive & 8 )); then
        local globs=""
        for line in "${lines[@]}"; do
            [[ -n $line ]] && globs+="${globs:+|}$line"
        done
        _files -g "*.(${globs})"
        return
    fi
    for line in "${lines[@]}"; do
        [[ -z $line ]] && continue
        name=${line%%$'\t'*}
        name=${name//:/\\:}
        if [[ $line == *$'\t'* ]]; then
            desc=${line#*$'\t'}
            comps+=("${name}:${desc}")
        else
            comps+=("${name}")
        fi
    done
    if (( ${#comps} == 0 )); then
        (( directive & 4 )) || _files
        return
    fi
    local -a opts
    (( directive & 2 )) && opts+=(-S '')
    if (( directive & 32 )); then
        _describe -V -t completions 'completions' comps "${opts[@]}"
    else
        _describe -t completions 'completions' comps "${opts[@]}"
    fi
}

if [ "$funcstack[1]" = "_@FN@" ]; then
    _@FN@ "$@"
else
    compdef _@FN@ @QNAME@
fi
)SH";
  // The request name follows descriptions, so --no-descriptions makes the script ask through the
  // no-description alias.
  WriteScript(std::move(s), root, FuncName(root), descriptions ? kCompleteCmdName : kCompleteNoDescCmdName, w);
}

void GenFishCompletion(const Command& root, std::ostream& w, bool descriptions) {
  // The current token is passed as its own last word, because commandline -opc leaves it out.
  // Output lines go straight to complete -a, where a tab separates a candidate from its
  // description.
  std::string s = R"SH(# fish completion for @NAME@                                -*- shell-script -*-

function __@FN@_complete
    set -l words (commandline -opc)
    set -l cur (commandline -ct)
    set -l out ($words[1] @REQ@ $words[2..-1] "$cur" 2>/dev/null)
    or return
    set -l directive 0
    if test (count $out) -gt 0; and string match -qr '^:[0-9]+$' -- $out[-1]
        set directive (string sub -s 2 -- $out[-1])
        set -e out[-1]
    end
    if test (math "bitand($directive, 1)") -ne 0
        return
    end
    if test (math "bitand($directive, 16)") -ne 0
        __fish_complete_directories "$cur"
        return
    end
    if test (math "bitand($directive, 8)") -ne 0
        for ext in $out
            __fish_complete_suffix "$cur" ".$ext"
        end
        return
    end
    if test (count $out) -eq 0
        if test (math "bitand($directive, 4)") -eq 0
            __fish_complete_path "$cur"
        end
        return
    end
    printf '%s\n' $out
end

complete -c @QNAME@ -e
complete -c @QNAME@ -f -a '(__@FN@_complete)'
)SH";
  WriteScript(std::move(s), root, FuncName(root), descriptions ? kCompleteCmdName : kCompleteNoDescCmdName, w);
}

void GenPowerShellCompletion(const Command& root, std::ostream& w, bool descriptions) {
  // Only elements that start before the cursor are sent. An empty word to complete is sent as an
  // extra '""' argument. Candidates get a trailing space unless directive 2 is set, and
  // file-extension or directory directives give no candidates.
  std::string s = R"SH(# powershell completion for @NAME@                          -*- shell-script -*-

Register-ArgumentCompleter -CommandName @QNAME@ -Native -ScriptBlock {
    param($WordToComplete, $CommandAst, $CursorPosition)

    $elements = @($CommandAst.CommandElements | Where-Object { $_.Extent.StartOffset -lt $CursorPosition } | ForEach-Object { $_.Extent.Text })
    $program = $elements[0]
    $request = @('@REQ@')
    if ($elements.Count -gt 1) { $request += $elements[1..($elements.Count - 1)] }
    if ($WordToComplete -eq '') { $request += '""' }

    $out = @(& $program @request 2>$null)
    if ($out.Count -eq 0) { return }
    $directive = 0
    if ($out[-1] -match '^:([0-9]+)$') {
        $directive = [int]$Matches[1]
        $out = @($out | Select-Object -SkipLast 1)
    }
    if ($directive -band 1) { return }
    if (($directive -band 8) -or ($directive -band 16)) { return }

    $out | Where-Object { $_ -ne '' } | ForEach-Object {
        $name, $desc = $_ -split "`t", 2
        if (-not $desc) { $desc = $name }
        $text = $name
        if (-not ($directive -band 2)) { $text = "$name " }
        [System.Management.Automation.CompletionResult]::new($text, $name, 'ParameterValue', $desc)
    }
}
)SH";
  // The PowerShell template has no @FN@, so an empty function name is passed.
  WriteScript(std::move(s), root, std::string(), descriptions ? kCompleteCmdName : kCompleteNoDescCmdName, w);
}

}  // namespace qox::cli
