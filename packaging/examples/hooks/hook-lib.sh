# Shared by Sentrova's notification hooks (ntfy, gotify, telegram, slack,
# discord, teams, mail, mqtt); each sources it from its own directory. Not a
# program: it reads the event watch hands over (SENTROVA_*), the hook's
# settings, and gives the texts and the one bounded HTTP post they share.
#
# Every network call is bounded (HTTP: 5 s to connect, 8 s in all, before
# watch kills a run at 10 s). A failure is one line on stderr naming the
# receiver's scheme and host (never its path or query, which may hold a
# token) and exit status 1; a missing setting is exit status 2. Secrets
# reach curl on its standard input, never on a command line, which any
# local user can read in ps.

# hook_usage MESSAGE: a setting or the event is missing; says so and ends.
hook_usage() { echo "$hook: $*" >&2; exit 2; }

# setting NAME: the value of $NAME, or else the contents of the file named
# by ${NAME}_FILE (trailing line breaks removed); empty when neither is set.
# A _FILE that cannot be read ends the hook with status 2.
setting() {
  eval "_v=\${$1:-}; _f=\${$1_FILE:-}"
  if [ -n "$_v" ]; then printf '%s' "$_v"; return; fi
  [ -n "$_f" ] || return 0
  [ -r "$_f" ] || hook_usage "${1}_FILE: cannot read $_f"
  # $(...) drops the trailing line breaks.
  _v="$(cat "$_f")"; printf '%s' "$_v"
}
# required NAME: setting NAME, which must not be empty.
required() {
  _r="$(setting "$1")"
  [ -n "$_r" ] || hook_usage "$1 (or ${1}_FILE) is not set"
  printf '%s' "$_r"
}

# One line: control characters (a name's line break, say) become spaces,
# so nothing a device or a settings file holds can add a header or a line.
one_line() { printf '%s' "$1" | tr '\000-\037\177' '[ *]'; }
# A JSON string of one line (backslash and quote escaped; UTF-8 passes).
json() { printf '"%s"' "$(one_line "$1" | sed 's/[\\"]/\\&/g')"; }
# json_lines LINE...: one JSON string of the lines joined by line breaks.
json_lines() {
  _o=''
  for _l in "$@"; do _o="$_o${_o:+\\n}$(one_line "$_l" | sed 's/[\\"]/\\&/g')"; done
  printf '"%s"' "$_o"
}
# A header value: RFC 2047 base64 when it holds other than ASCII.
header_text() {
  if printf '%s' "$1" | LC_ALL=C grep -q '[^ -~]'; then
    printf '=?UTF-8?B?%s?=' "$(one_line "$1" | base64 -w 0)"
  else
    one_line "$1"
  fi
}

if [ -z "${SENTROVA_EVENT:-}" ]; then
  hook_usage "SENTROVA_EVENT holds no event: run it with sentrova-cli watch --exec (or watch --test-event)"
fi
event="$SENTROVA_EVENT"
is_test=false; [ "${SENTROVA_TEST:-}" = 1 ] && is_test=true
name="$(one_line "${SENTROVA_WATCHDOG:-}")"
address="$(one_line "${SENTROVA_ADDRESS:-}")"
if [ -n "$name" ]; then who="$name ($address)"; else who="$address"; name="$address"; fi
when="$(date -d "${SENTROVA_TIME:-now}" +%H:%M 2>/dev/null || date +%H:%M)"
text="$(one_line "${SENTROVA_TEXT:-$event}")"

# How urgent: critical (the host was reset, may have hung, or is left without
# resets), warning (something to look at), info (back to normal, planned).
case "$event" in
  resets_rose|triggers_stopped|maintenance_overdue) urgency=critical ;;
  contact_lost|counters_fell|stop_resets_on|settings_changed) urgency=warning ;;
  *) urgency=info ;;
esac
case "$event" in
  resets_rose) what="host reset" ;;
  triggers_stopped) what="host stopped triggering" ;;
  triggers_back) what="triggers back" ;;
  contact_lost) what="contact lost" ;;
  contact_back) what="contact back" ;;
  counters_fell) what="counters fell" ;;
  stop_resets_on) what="resets stopped" ;;
  stop_resets_off) what="resets back on" ;;
  settings_changed) what="settings changed" ;;
  maintenance_started) what="maintenance started" ;;
  maintenance_ended) what="maintenance ended" ;;
  maintenance_overdue) what="maintenance overdue" ;;
  test) what="test notification" ;;
  *) what="$(one_line "$event" | tr _ ' ')" ;;
esac
# "Rack 12: host reset"; "Rack 12 (10.0.4.12:47053): resets rose from 3 to 4 at 14:05".
title="$name: $what"
message="$who: $(printf '%s' "$text" | sed 's/^[A-Z]/\L&/') at $when"
if $is_test; then title="TEST - $title"; message="TEST - $message"; fi

# A quoted value in curl's configuration syntax.
curl_quoted() { printf '"%s"' "$(printf '%s' "$1" | sed 's/[\\"]/\\&/g')"; }
# "https://ntfy.example.org": what a message may name of a receiver.
url_site() { printf '%s' "$1" | sed -n 's#^\([A-Za-z][A-Za-z0-9+.-]*://\)\([^@/?#]*@\)\{0,1\}\([^/?#]*\).*#\1\3#p'; }

# post URL CONTENT-TYPE BODY [HEADER...]: one HTTP POST, bounded; any 2xx
# answer is success. The URL, the headers and the body go to curl on its
# standard input.
post() {
  _url="$1"; _type="$2"; _body="$3"; shift 3
  case "$_url" in
    http://*|https://*) ;;
    *) hook_usage "the URL must begin with http:// or https://" ;;
  esac
  _code="$(
    {
      printf 'url = %s\n' "$(curl_quoted "$_url")"
      printf 'header = %s\n' "$(curl_quoted "Content-Type: $_type")"
      for _h in "$@"; do printf 'header = %s\n' "$(curl_quoted "$(one_line "$_h")")"; done
      printf 'data-binary = %s\n' "$(curl_quoted "$_body")"
    } | curl --config - --silent --proto =http,https --connect-timeout 5 --max-time 8 \
        --output /dev/null --write-out '%{http_code}'
  )" && _rc=0 || _rc=$?
  case "$_rc:$_code" in
    0:2??) return 0 ;;
    0:*) echo "$hook: not sent: $(url_site "$_url") answered HTTP $_code" >&2 ;;
    7:*) echo "$hook: not sent: no connection to $(url_site "$_url") (curl exit status 7)" >&2 ;;
    28:*) echo "$hook: not sent: no answer from $(url_site "$_url") within the time limit (curl exit status 28)" >&2 ;;
    *) echo "$hook: not sent to $(url_site "$_url"): curl exit status $_rc" >&2 ;;
  esac
  exit 1
}
