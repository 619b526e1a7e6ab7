#!/usr/bin/env bash
# The demo of ./velotrix demo: velotrix-server on a free loopback port with two traders who are
# contacts and share a group, and two velotrix-host processes (the whole client each) that log in,
# chat both ways, send a file peer to peer, call with audio and video (each prints the frames it
# played when the call ends), write to the group, answer automatically while busy,
# log out, and fetch a message, a group message and a file kept while away at the next login
# (shown, and counted among the unread; the file arrives with the same MD5); the history is then
# read back from the encrypted databases and searched over every contact at once. Prints the
# transcript as it happens; stops everything it started. It takes about 20 s once the programs are
# built (./velotrix demo builds first).
#   scripts/demo.sh BUILD_DIR
# Exit status 0, or 1 with the reason when a step fails.
set -euo pipefail

build="$(cd "${1:?usage: scripts/demo.sh BUILD_DIR}" && pwd)"
bin="$build/bin"
data="$build/demo"
step_timeout=20  # seconds per step; the whole demo takes about 20 s
started=$SECONDS

rm -rf "$data"
mkdir -p "$data"
transcript="$data/transcript.txt"
: > "$transcript"
export VELOTRIX_NETWORK_ALIVE=1  # loopback counts as a network here
export VELOTRIX_CONF="$bin/velotrix.conf"

pids=()
declare -A fd mark

cleanup() {
  local pid
  for pid in "${pids[@]}"; do
    if kill -0 "$pid" 2>/dev/null; then kill "$pid" 2>/dev/null || true; fi
  done
  rm -f "$data"/*.in
}
trap cleanup EXIT

fail() {
  echo "demo: FAILED: $*" >&2
  echo "demo: the transcript is in $transcript, the hosts' standard errors in $data/*.err.log" >&2
  exit 1
}

say() { printf '\ndemo: %s\n' "$*" | tee -a "$transcript"; }

# start_host NAME FD: a velotrix-host whose data folder is $data/NAME, commands through a pipe on
# file descriptor FD, output prefixed with the name into the transcript and onto the terminal.
start_host() {
  local name=$1 number=$2
  rm -f "$data/$name.in"
  mkfifo "$data/$name.in"
  "$bin/velotrix-host" --home "$data/$name" --server "127.0.0.1:$port" \
    < "$data/$name.in" 2>> "$data/$name.err.log" \
    > >(sed -u "s/^/$(printf '%-5s' "$name") | /" | tee -a "$transcript") &
  host_pid[$name]=$!
  pids+=("$!")
  eval "exec $number> \"$data/$name.in\""
  fd[$name]=$number
  mark[$name]=0
}

# send NAME COMMAND: one command to a host; later waits of that host look only at what follows.
send() {
  local name=$1
  shift
  mark[$name]=$(wc -l < "$transcript")
  printf '%s\n' "$*" >&"${fd[$name]}"
}

# expect NAME TEXT: waits until the host has printed a line holding TEXT since its last command.
expect() {
  local name=$1 text=$2 deadline=$((SECONDS + step_timeout))
  while ((SECONDS < deadline)); do
    if tail -n "+$((mark[$name] + 1))" "$transcript" | grep -F "$(printf '%-5s' "$name") | " |
      grep -qF -- "$text"; then
      return 0
    fi
    sleep 0.05
  done
  fail "$name did not show \"$text\" within $step_timeout s"
}

# stop_host NAME: quits the host and waits for its end.
stop_host() {
  local name=$1 deadline=$((SECONDS + step_timeout))
  send "$name" quit
  eval "exec ${fd[$name]}>&-"
  while kill -0 "${host_pid[$name]}" 2>/dev/null; do
    ((SECONDS < deadline)) || fail "$name did not end within $step_timeout s"
    sleep 0.05
  done
  wait "${host_pid[$name]}" || fail "$name ended with status $?"
}

declare -A host_pid

cat > "$data/seed.txt" << 'EOF'
# Two traders who are contacts and share a group.
user id=1001 name=alice password=alice-pw nickname="Alice Li"
user id=1002 name=bob password=bob-pw nickname="Bob Wang"
contact owner=1001 user=1002 group=0
contact owner=1002 user=1001 group=0
group id=5001 name="Trade partners" creator=1001 members=1001,1002
EOF

say "starting velotrix-server on a free loopback port"
mkdir -p "$data/server-files" "$data/bob-inbox"
"$bin/velotrix-server" --seed "$data/seed.txt" --files "$data/server-files" --relay-port 0 \
  > "$data/server.out" 2>&1 &
server_pid=$!
pids+=("$server_pid")
port=""
for _ in $(seq 1 200); do
  port="$(sed -n 's/^listening on 127\.0\.0\.1://p' "$data/server.out")"
  [ -n "$port" ] && break
  kill -0 "$server_pid" 2>/dev/null || fail "velotrix-server ended: $(cat "$data/server.out")"
  sleep 0.05
done
[ -n "$port" ] || fail "velotrix-server did not start listening"
echo "demo: velotrix-server listens on 127.0.0.1:$port" | tee -a "$transcript"

say "alice and bob log in"
start_host alice 3
start_host bob 4
send alice login alice alice-pw
expect alice "UICODE_LOGIN_STATE logged in"
send bob login bob bob-pw
expect bob "UICODE_LOGIN_STATE logged in"
send alice contacts
expect alice 'contact 1002 "Bob Wang"'

say "they chat both ways, in English and in Chinese"
send alice send 1002 Hello Bob, the samples shipped today.
expect bob 'UICODE_NEW_MESSAGE from=1001 "Hello Bob, the samples shipped today."'
send bob send 1001 你好，Alice！样品收到了，谢谢。
expect alice 'UICODE_NEW_MESSAGE from=1002 "你好，Alice！样品收到了，谢谢。"'

say "alice sends bob a file peer to peer; he accepts it"
head -c 1048576 /dev/urandom > "$data/catalogue.bin"
send alice sendfile 1002 $data/catalogue.bin
expect bob "UICODE_FILE_REQUEST"
channel="$(tail -n "+$((mark[bob] + 1))" "$transcript" | grep -F "bob   | " |
  sed -n 's/.*UICODE_FILE_REQUEST channel=\([0-9]*\).*/\1/p' | head -n 1)"
[ -n "$channel" ] || fail "bob's file offer named no channel"
send bob accept 1001 $channel $data/catalogue-copy.bin
expect bob "UICODE_FILE_RECEIVED channel=$channel"
expect bob "route direct"
expect alice "UICODE_FILE_SENT channel=$channel"
cmp -s "$data/catalogue.bin" "$data/catalogue-copy.bin" || fail "the received file differs from the sent one"
echo "demo: bob's copy has the same $(wc -c < "$data/catalogue-copy.bin") bytes as alice's file" |
  tee -a "$transcript"

say "alice calls bob with audio and video; he answers, they talk for two seconds, she hangs up"
send alice call 1002 video
expect bob "call from 1001 (audio and video)"
send bob answer 1001
expect alice "call 1002: audio playing"
expect alice "call 1002: video playing"
expect bob "call 1001: audio playing"
expect bob "call 1001: video playing"
sleep 2
send alice hangup 1002
expect alice "call 1002 ended after"
expect bob "call 1001 ended after"

say "alice writes to their group"
send alice gsend 5001 New price list for everyone in Trade partners.
expect bob 'UICODE_GROUP_MSG group=5001 "1001: New price list for everyone in Trade partners."'

say "bob is busy: alice gets his automatic reply"
send bob status 3
expect bob "UICODE_OWN_INFO_CHANGED"
send alice send 1002 Are you there?
expect alice 'UICODE_NEW_MESSAGE from=1002 automatic reply "[自动回复]'

say "bob logs out; alice leaves him a message"
send bob logout
expect bob "UICODE_LOGOUT_DONE"
stop_host bob
send alice send 1002 While you were away: the order is confirmed.
send alice gsend 5001 For the group: samples ship on Monday.
say "alice leaves him a file through the file server"
head -c 300000 /dev/urandom > "$data/price-list.bin"
send alice fsend 1002 "$data/price-list.bin"
expect alice "UICODE_OFFLINE_UPLOAD_DONE"
# The server answers in order: once her status change is answered, the messages are kept for bob.
send alice status 2
expect alice "UICODE_OWN_INFO_CHANGED"
send alice logout
expect alice "UICODE_LOGOUT_DONE"
stop_host alice

say "bob logs in again and gets the messages kept while he was away, then his unread counts"
start_host bob 4
send bob login bob bob-pw
expect bob 'UICODE_NEW_MESSAGE from=1001 "While you were away: the order is confirmed."'
expect bob 'UICODE_LEAVE_WORD_GROUP_END group=5001 "1001: For the group: samples ship on Monday."'
expect bob "unread in group 5001: 1"
say "bob takes the file offered while he was away"
expect bob "UICODE_OFFLINE_FILE_OFFERED"
send bob faccept 1001 "$data/bob-inbox/"
expect bob "UICODE_OFFLINE_DOWNLOAD_DONE"
sent_md5="$(md5sum < "$data/price-list.bin" | cut -d' ' -f1)"
got_md5="$(md5sum < "$data/bob-inbox/price-list.bin" | cut -d' ' -f1)"
[ "$sent_md5" = "$got_md5" ] || fail "the file arrived as $got_md5, not $sent_md5"
echo "demo: price-list.bin arrived with the same MD5 $got_md5" | tee -a "$transcript"

say "bob reads his history back from the encrypted databases"
send bob history 1001
expect bob '"Hello Bob, the samples shipped today."'
send bob ghistory 5001
expect bob '"New price list for everyone in Trade partners."'
send bob search 1001 samples
expect bob "(1 message)"
say "bob searches all his history, every contact at once"
send bob searchall samples
expect bob 'with 1001 "Alice Li" 1001: "Hello Bob, the samples shipped today."'
expect bob "(1 message)"
stop_host bob

kill "$server_pid"
wait "$server_pid" 2>/dev/null || true

say "done in $((SECONDS - started)) s"
cat << EOF
demo: where the data went ($data):
  alice/, bob/         each account's data folder (VELOTRIX_HOME of its velotrix-host): the
                       encrypted databases: machine/*/sys.db, user/*/common.db and
                       documents/*/users/<user id>/{user,MsgDB,groupmsg,group}.db
  transcript.txt       what the two hosts printed, as above
  *.err.log            the hosts' standard errors: with VELOTRIX_DEBUG=1 set, every database
                       statement they ran (placeholders, no values)
  catalogue.bin        the file alice sent; catalogue-copy.bin is his copy
  seed.txt, server.out the stand-in server's accounts and output
  server-files/        the files the file server keeps; bob-inbox/ the file bob took
EOF
