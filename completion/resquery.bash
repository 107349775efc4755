# Bash completion for resquery, resquery-info, resquery-batch,
# resquery-make-sample, resquery-strict and resquery-messages.
#
# Source this file (`source completion/resquery.bash`), or install it as
# share/bash-completion/completions/PROGRAM, where bash-completion's loader
# finds it on the first TAB after a program's name. It needs nothing of
# bash-completion itself.
#
# Options complete from each program's own list; file arguments as files
# (result files: *.h5, *.hdf5, *.he5 and directories first). The domain and
# the result type of `resquery FILE DOMAIN RESULT_TYPE` (and of
# resquery-strict), and the KIND of `resquery-info FILE KIND`, complete from
# FILE itself: its kinds, their canonical names and the paths of its result
# datasets, load cases included, as `resquery-info --json FILE` lists them,
# run for at most two seconds (RESQUERY_COMPLETION_TIMEOUT, in whole seconds,
# sets another bound). Domains are offered when the summary shows
# every domain from the smallest ID to the largest (a list of domains with
# gaps would cost a read of every domain's rows). Only a local, regular,
# readable file named without a shell expansion is read: a URL (anything
# with ://) is never opened on TAB, since that could send signed requests.
# Nothing is printed on the terminal, whatever the file is.

# _resquery_split TEXT: the shell words of TEXT, as far as completion needs
# them, without running anything: quotes and backslashes removed, an
# unquoted leading ~ or ~/ kept as typed. Sets
#   _resquery_words   the words, the last one the word at the end of TEXT
#                     (empty after white space);
#   _resquery_flags   per word: ~ for a leading unquoted tilde, ! for a word
#                     that holds an expansion ($, `, ~user) and so names
#                     nothing we may read;
#   _resquery_target  1 when the last word is the target of a redirection.
# Redirections and their targets are left out of the words.
_resquery_split() {
    local text=$1 word='' flag='' started=0 quoted=0 target=0 chunk inner
    local re_space='^[[:space:]]+'
    local re_plain=$'^[^[:space:]\\\'"$`<>]+'
    local re_single=$'^\'([^\']*)(\'?)'
    local re_double=$'^"(([^"\\\\]|\\\\.)*)("?)'
    local re_redirect='^[<>]+[&|]?'
    _resquery_words=() _resquery_flags=() _resquery_target=0
    while [[ -n $text ]]; do
        if [[ $text =~ $re_space ]]; then
            chunk=${BASH_REMATCH[0]}
            if ((started)); then
                if ((!target)); then
                    _resquery_words+=("$word")
                    _resquery_flags+=("$flag")
                fi
                target=0
            fi
            word='' flag='' started=0 quoted=0
        elif [[ $text =~ $re_plain ]]; then
            chunk=${BASH_REMATCH[0]}
            if ((!started)) && [[ $chunk == '~'* ]]; then
                # shellcheck disable=SC2088 # the tilde as typed
                if [[ $chunk == '~' || $chunk == '~/'* ]]; then flag+='~'; else flag+='!'; fi
            fi
            word+=$chunk
            started=1
        elif [[ $text == \\* ]]; then
            chunk=${text:0:2}
            [[ ${text:1:1} == $'\n' ]] || word+=${text:1:1}
            started=1
        elif [[ $text =~ $re_single ]]; then
            chunk=${BASH_REMATCH[0]}
            word+=${BASH_REMATCH[1]}
            [[ -n ${BASH_REMATCH[2]} ]] || chunk=$text
            started=1 quoted=1
        elif [[ $text =~ $re_double ]]; then
            chunk=${BASH_REMATCH[0]}
            inner=${BASH_REMATCH[1]}
            [[ -n ${BASH_REMATCH[3]} ]] || chunk=$text
            # An expansion inside double quotes, once the escaped characters
            # are set aside.
            [[ ${inner//\\?/} == *[\$\`]* ]] && flag+='!'
            inner=${inner//\\\\/$'\001'}
            inner=${inner//\\\"/\"}
            inner=${inner//\\\$/\$}
            inner=${inner//\\\`/\`}
            inner=${inner//\\$'\n'/}
            word+=${inner//$'\001'/\\}
            started=1 quoted=1
        elif [[ $text =~ $re_redirect ]]; then
            chunk=${BASH_REMATCH[0]}
            # 2>file: the digits before the operator are its descriptor.
            if ((started && !quoted)) && [[ $word =~ ^[0-9]+$ ]]; then
                word='' flag='' started=0
            fi
            if ((started && !target)); then
                _resquery_words+=("$word")
                _resquery_flags+=("$flag")
            fi
            word='' flag='' started=0 quoted=0 target=1
        else
            # $ or ` outside quotes: an expansion.
            chunk=${text:0:1}
            word+=$chunk
            flag+='!'
            started=1
        fi
        text=${text:${#chunk}}
    done
    _resquery_words+=("$word")
    _resquery_flags+=("$flag")
    _resquery_target=$target
}

# _resquery_add CANDIDATE...: adds to _resquery_candidates those that begin
# with $cur and can be inserted as they are (no character the shell would
# take otherwise).
_resquery_add() {
    local c
    for c in "$@"; do
        [[ $c == "$cur"* && $c =~ ^[A-Za-z0-9_./:=+,@%-]+$ ]] && _resquery_candidates+=("$c")
    done
}

# _resquery_files h5|any: file names that begin with $cur; for h5, the
# result files and directories when there are result files among them.
_resquery_files() {
    local f path
    local -a all=() preferred=()
    [[ $cur_flag == *'!'* ]] && return 0
    mapfile -t all < <(compgen -f -- "$cur" 2>/dev/null)
    if [[ $1 == h5 ]]; then
        local results=0
        for f in "${all[@]}"; do
            path=$f
            # shellcheck disable=SC2088 # the tilde as compgen gives it
            [[ $path == '~' || $path == '~/'* ]] && path=$HOME${path:1}
            if [[ $f == *.h5 || $f == *.hdf5 || $f == *.he5 ]]; then
                preferred+=("$f")
                results=1
            elif [[ -d $path ]]; then
                preferred+=("$f")
            fi
        done
        ((results)) && all=("${preferred[@]}")
    fi
    compopt -o filenames 2>/dev/null
    _resquery_candidates+=("${all[@]}")
}

# _resquery_read_file WORD FLAG: what the result file WORD holds, into
# _resquery_query_types (the result types resquery takes), _resquery_info_types
# (the kinds resquery-info takes) and _resquery_domains ("SMALLEST LARGEST"
# for each result whose domains run without gaps). 1 when the file is not
# read. The summary of the last file read is kept until the file changes.
_resquery_read_file() {
    local file=$1 info key json seconds=${RESQUERY_COMPLETION_TIMEOUT-2}
    [[ $seconds =~ ^[1-9][0-9]{0,5}$ ]] || seconds=2
    [[ $2 == *'!'* || $file == *://* ]] && return 1
    [[ $2 == *'~'* ]] && file=$HOME${file:1}
    [[ -f $file && -r $file ]] || return 1
    # The resquery-info beside the program being completed, else the PATH's.
    if [[ $program_word == */* && -x ${program_word%/*}/resquery-info ]]; then
        info=${program_word%/*}/resquery-info
    else
        info=$(type -P resquery-info) || return 1
    fi
    type -P timeout >/dev/null || return 1
    key=$(stat -L -c '%d:%i:%s:%Y:%Z' -- "$file" 2>/dev/null) || return 1
    key="$info|$PWD|$file|$key"
    [[ $key == "${_resquery_cached_file-}" ]] && return 0
    json=$(timeout -k 1 "$seconds" "$info" --json -- "$file" </dev/null 2>/dev/null)
    _resquery_parse_summary "$json"
    # A summary that did not come (not a result file, or out of time) is
    # asked for again on the next TAB.
    if [[ -n $json ]]; then _resquery_cached_file=$key; else _resquery_cached_file=''; fi
}

# _resquery_parse_summary JSON: the results of resquery-info's summary (one
# a line) whose result and index datasets are found and accepted: for each of
# the four kinds its dataset name (which selects it), canonical name, short
# name (resquery-info's) and path; for every other result, load cases
# included, its name and its path. Names with escaped characters are left
# out.
_resquery_parse_summary() {
    local line name short path rest
    local re_entry='^[[:space:]]*\{"name": "([^"\\]*)", "short_name": (null|"([a-z0-9_]*)")'
    local re_result='"result": \{"found": true, "path": "([^"\\]*)"'
    local re_domains='"domains": \{"count": ([0-9]+), "smallest": (-?[0-9]+), "largest": (-?[0-9]+)\}\},?$'
    _resquery_query_types=() _resquery_info_types=() _resquery_domains=()
    while IFS= read -r line; do
        [[ $line =~ $re_entry ]] || continue
        name=${BASH_REMATCH[1]} short=${BASH_REMATCH[3]}
        [[ $line =~ $re_result ]] || continue
        path=${BASH_REMATCH[1]}
        rest=${line#*\"result\": \{}
        rest=${rest#*\"accepted\": }
        [[ $rest == true* ]] || continue
        rest=${line#*\"index\": \{\"found\": }
        [[ $rest == true* ]] || continue
        rest=${rest#*\"accepted\": }
        [[ $rest == true* ]] || continue
        if [[ -n $short ]]; then
            _resquery_info_types+=("$short" "$name" "$path")
            _resquery_query_types+=("${name##*/}" "$name" "$path")
        else
            _resquery_info_types+=("$name" "$path")
            _resquery_query_types+=("$name" "$path")
        fi
        if [[ $line =~ $re_domains ]] &&
            ((BASH_REMATCH[1] > 0 && BASH_REMATCH[3] - BASH_REMATCH[2] == BASH_REMATCH[1] - 1)); then
            _resquery_domains+=("${BASH_REMATCH[2]} ${BASH_REMATCH[3]}")
        fi
    done <<<"$1"
}

# _resquery_domain_candidates: the domains of the file that begin with
# $cur, none when there would be more than a thousand.
_resquery_domain_candidates() {
    local range lo hi from to a b d max=1000
    local -A found=()
    for range in "${_resquery_domains[@]}"; do
        lo=${range% *} hi=${range#* }
        if ((hi - lo >= 0 && hi - lo < max)); then
            for ((d = lo; d <= hi; d++)); do
                [[ $d == "$cur"* ]] && found[$d]=1
            done
        elif [[ $cur =~ ^[1-9][0-9]{0,17}$ ]] && ((lo >= 0)); then
            # The numbers that begin with $cur: $cur, then $cur0 to $cur9,
            # and so on, each run cut to the domains' range.
            a=$cur b=$cur
            while ((a <= hi)); do
                ((from = a > lo ? a : lo, to = b < hi ? b : hi))
                ((to - from >= max)) && return 0
                for ((d = from; d <= to; d++)); do found[$d]=1; done
                ((${#found[@]} > max)) && return 0
                ((a > hi / 10)) && break
                ((a = a * 10, b = b > (hi - 9) / 10 ? hi : b * 10 + 9))
            done
        fi
        ((${#found[@]} > max)) && return 0
    done
    _resquery_add "${!found[@]}"
}

# _resquery_kind_candidates query|info FILE_WORD FILE_FLAG: the result types
# of the file that begin with $cur.
_resquery_kind_candidates() {
    _resquery_read_file "$2" "$3" || return 0
    if [[ $1 == query ]]; then
        _resquery_add "${_resquery_query_types[@]}"
    else
        _resquery_add "${_resquery_info_types[@]}"
    fi
}

# resquery h5_file domain_id result_type grid_id_string, and resquery-strict
# with the same (a first -- dropped).
_resquery_query_arguments() {
    local first=$1
    case $((n - first)) in
        1) _resquery_files h5 ;;
        2) _resquery_read_file "${words[first]}" "${flags[first]}" && _resquery_domain_candidates ;;
        3) _resquery_kind_candidates query "${words[first]}" "${flags[first]}" ;;
    esac
}

_resquery_complete_resquery() {
    if ((n == 2)) && [[ $cur == -* ]]; then
        _resquery_add --version
        return 0
    fi
    _resquery_query_arguments 1
}

_resquery_complete_strict() {
    if ((n == 2)) && [[ $cur == -* ]]; then
        _resquery_add -- --help --version
        return 0
    fi
    if [[ ${words[1]} == -- ]] && ((n > 2)); then
        _resquery_query_arguments 2
    else
        _resquery_query_arguments 1
    fi
}

# The operands before the word being completed, into `operands` and
# `operand_flags`; `ended` when -- came before it. Options that take a value
# are in `valued`.
_resquery_operands() {
    local valued=" $1 " i
    operands=() operand_flags=() ended=0
    for ((i = 1; i < n - 1; i++)); do
        if ((!ended)) && [[ ${words[i]} == -- ]]; then
            ended=1
        elif ((!ended)) && [[ ${words[i]} == -?* ]]; then
            [[ $valued == *" ${words[i]} "* ]] && ((i++))
        else
            operands+=("${words[i]}")
            operand_flags+=("${flags[i]}")
        fi
    done
}

_resquery_complete_info() {
    local -a operands operand_flags
    local ended
    [[ $prev == --find ]] && return 0
    [[ $cur == --find=* ]] && return 0
    _resquery_operands --find
    if ((!ended)) && [[ $cur == -* ]]; then
        _resquery_add --check --find --json --verbose --help --version --
        return 0
    fi
    case ${#operands[@]} in
        0) _resquery_files h5 ;;
        1) _resquery_kind_candidates info "${operands[0]}" "${operand_flags[0]}" ;;
    esac
}

_resquery_complete_batch() {
    local -a operands operand_flags
    local ended
    case $prev in
        --format)
            _resquery_add text csv jsonl
            return 0
            ;;
        -j | --jobs) return 0 ;;
    esac
    if [[ $cur == --format=* ]]; then
        _resquery_add --format=text --format=csv --format=jsonl
        return 0
    fi
    _resquery_operands "--format -j --jobs"
    if ((!ended)) && [[ $cur == -* ]]; then
        _resquery_add --format --jobs --verbose --check-resquery-arguments --help --version --
        return 0
    fi
    # With --check-resquery-arguments, the operands are a domain and an ID
    # list, with no file to take them from.
    [[ " ${words[*]:1:n-2} " == *' --check-resquery-arguments '* ]] && return 0
    case ${#operands[@]} in
        0) _resquery_files h5 ;;
        1) _resquery_files any ;;
    esac
}

_resquery_complete_make_sample() {
    local -a operands operand_flags
    local ended
    local valued='--kind --domains --rows-per-domain --first-domain --domain-step --first-key --key-step --chunk-rows'
    if [[ $prev == --kind ]]; then
        _resquery_add all displacement cplx quad4 quad_cn
        return 0
    fi
    if [[ $cur == --kind=* ]]; then
        _resquery_add --kind=all --kind=displacement --kind=cplx --kind=quad4 --kind=quad_cn
        return 0
    fi
    [[ " $valued " == *" $prev "* || $cur == --*=* ]] && return 0
    _resquery_operands "$valued"
    if ((!ended)) && [[ $cur == -* ]]; then
        # shellcheck disable=SC2086
        _resquery_add $valued --chunked --help --version --
        return 0
    fi
    ((${#operands[@]} == 0)) && _resquery_files h5
}

_resquery_complete_messages() {
    if ((n == 2)) && [[ $cur == -* ]]; then
        _resquery_add --summary --help --version --
        return 0
    fi
    if ((n == 3)) && [[ $prev == --summary ]]; then
        _resquery_files any
        return 0
    fi
    # After -- (or once a file is given) every word is a file.
    _resquery_files any
}

# The completion function of the six programs: bash calls it with the
# program, the text readline will replace and the word before it.
_resquery() {
    local IFS=$' \t\n'
    local line=${COMP_LINE-} point=${COMP_POINT-}
    if [[ -z $line ]]; then
        line="${COMP_WORDS[*]:0:COMP_CWORD+1}"
        point=${#line}
    fi
    line=${line:0:${point:-${#line}}}
    local text=${2-}
    COMPREPLY=()
    # Readline replaces the end of the word, from its last break (= or :) or
    # opening quote on: the words of the line before that text give what
    # comes before it, which every candidate begins with and loses.
    [[ $line == *"$text" ]] || return 0
    _resquery_split "${line:0:${#line}-${#text}}"
    local before=${_resquery_words[${#_resquery_words[@]}-1]}
    _resquery_split "$line"
    local -a words=("${_resquery_words[@]}") flags=("${_resquery_flags[@]}")
    local n=${#words[@]}
    local cur=${words[n-1]} cur_flag=${flags[n-1]} prev=''
    ((n > 1)) && prev=${words[n-2]}
    [[ $cur == "$before"* ]] || return 0
    local program_word=${words[0]}
    [[ ${flags[0]} == *'~'* ]] && program_word=$HOME${program_word:1}
    local -a _resquery_candidates=()
    if ((_resquery_target)); then
        _resquery_files any
    elif ((n > 1)); then
        case ${program_word##*/} in
            resquery) _resquery_complete_resquery ;;
            resquery-strict) _resquery_complete_strict ;;
            resquery-info) _resquery_complete_info ;;
            resquery-batch) _resquery_complete_batch ;;
            resquery-make-sample) _resquery_complete_make_sample ;;
            resquery-messages) _resquery_complete_messages ;;
        esac
    fi
    local c
    local -A seen=()
    for c in "${_resquery_candidates[@]}"; do
        [[ -n $c && $c == "$before"* && -z ${seen[$c]-} ]] || continue
        seen[$c]=1
        COMPREPLY+=("${c:${#before}}")
    done
    return 0
}

complete -F _resquery resquery resquery-info resquery-batch resquery-make-sample resquery-strict \
    resquery-messages
