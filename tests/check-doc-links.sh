#!/usr/bin/env bash
# The documents' links: every relative link of README.md and the Markdown
# files below docs/, fuzz/ and bench/ names a file or folder of the tree, and
# a link's #anchor names a heading of its target (as GitHub makes anchors from
# headings); every page in docs/ is linked from the README, which is where a
# reader starts. Links and headings inside fenced code blocks are text.
#   check-doc-links.sh SOURCE_DIR
set -uo pipefail
cd "$1" || exit 1
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# "LINE<TAB>TARGET" for each link of a Markdown file, outside code blocks and
# inline code.
links_of() {
  awk '/^ *```/ { fenced = !fenced; next }
    !fenced {
      line = $0
      gsub(/`[^`]*`/, "", line)
      while (match(line, /\]\([^)]*\)/)) {
        print NR "\t" substr(line, RSTART + 2, RLENGTH - 3)
        line = substr(line, RSTART + RLENGTH)
      }
    }' "$1"
}

# The anchors of a Markdown file's headings: lower case, without punctuation
# but hyphens and underscores, spaces as hyphens.
anchors_of() {
  awk '/^ *```/ { fenced = !fenced; next }
    !fenced && /^#+ / {
      heading = tolower($0)
      sub(/^#+ +/, "", heading)
      gsub(/[^a-z0-9 _-]/, "", heading)
      gsub(/ /, "-", heading)
      print heading
    }' "$1"
}

documents=(README.md docs/*.md fuzz/*.md bench/*.md)
for document in "${documents[@]}"; do
  [ -f "$document" ] || continue
  folder=$(dirname "$document")
  while IFS=$'\t' read -r line target; do
    case $target in
      http://* | https://* | mailto:*) continue ;;
    esac
    path=${target%%#*} anchor=''
    [[ $target != *'#'* ]] || anchor=${target#*#}
    if [ -z "$path" ]; then
      file=$document
    else
      file=$folder/$path
    fi
    if [ ! -e "$file" ]; then
      fail "$document:$line links to $target, which is not there"
    elif [ -n "$anchor" ]; then
      if [ ! -f "$file" ] || [[ $file != *.md ]]; then
        fail "$document:$line links to $target: only a Markdown file has anchors"
      elif ! anchors_of "$file" | grep -qxF -- "$anchor"; then
        fail "$document:$line links to $target: $path has no heading with the anchor #$anchor"
      fi
    fi
  done < <(links_of "$document")
done

readme_links=$(links_of README.md | cut -f2 | sed 's/#.*//' | LC_ALL=C sort -u)
for page in docs/*.md; do
  grep -qxF -- "$page" <<<"$readme_links" || fail "README.md does not link to $page"
done

[ "$failures" -eq 0 ] || { echo "$failures link fault(s)" >&2; exit 1; }
echo "every link of ${#documents[@]} documents holds"
