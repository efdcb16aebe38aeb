# samba_share.sh — sourced by the GUI tests: a private smbd sharing one
# folder as Macs meet it, and smbclient as the Mac, configured and read as
# agent/tests/SambaPeerTest.cpp does (vfs_fruit with fruit:metadata =
# stream over streams_xattr, on 127.0.0.1 only, guest as root): files put
# through the share, their AFP_AfpInfo stream written and read through it.
#
# smb_stop, which the test traps on EXIT, ends smbd (and the connection
# processes it forked) by its id and process group.

# smb_start ROOT FOLDER: smbd with its state under ROOT, sharing FOLDER as
# "share".
smb_start() {
  SMB_ROOT=$1 SMB_FOLDER=$2 SMB_PID=""
  local d
  for d in private lock state cache pid ncalrpc; do mkdir -p "$SMB_ROOT/$d"; done
  mkdir -p "$SMB_FOLDER"
  # A port no one listens on; smbd is started again on another if it
  # loses the port to someone else first.
  local try
  for try in 1 2 3 4 5; do
    SMB_PORT=$((20000 + (RANDOM * 7 + try) % 40000))
    smb_listening "$SMB_PORT" && continue
    cat >"$SMB_ROOT/smb.conf" <<EOF
[global]
  server role = standalone server
  smb ports = $SMB_PORT
  interfaces = 127.0.0.1
  bind interfaces only = yes
  private dir = $SMB_ROOT/private
  lock directory = $SMB_ROOT/lock
  state directory = $SMB_ROOT/state
  cache directory = $SMB_ROOT/cache
  pid directory = $SMB_ROOT/pid
  ncalrpc dir = $SMB_ROOT/ncalrpc
  passdb backend = tdbsam:$SMB_ROOT/private/passdb.tdb
  log file = $SMB_ROOT/log.smbd
  load printers = no
  printcap name = /dev/null
  disable spoolss = yes
  map to guest = Bad User
  guest account = root
  server min protocol = SMB2
[share]
  path = $SMB_FOLDER
  vfs objects = catia fruit streams_xattr
  fruit:metadata = stream
  guest ok = yes
  read only = no
  force user = root
EOF
    # smbd makes a session of its own (and ends by signalling its process
    # group, which so never holds the test).
    /usr/sbin/smbd --foreground --debug-stdout -s "$SMB_ROOT/smb.conf" >"$SMB_ROOT/smbd.out" 2>&1 &
    SMB_PID=$!
    # Listening is not yet serving: ready once a client lists the share.
    if gui_wait "$GUI_DEADLINE" smb_ready && ! gui_gone "$SMB_PID"; then return 0; fi
    smb_stop
  done
  cat "$SMB_ROOT/smbd.out" >&2
  gui_fail "smbd did not serve the share"
}

smb_listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
smb_ready() {
  ! gui_gone "$SMB_PID" || return 0  # ended: nothing to wait for
  smb_listening "$SMB_PORT" && smb_client "ls" >/dev/null 2>&1
}

smb_stop() {
  [ -n "${SMB_PID:-}" ] || return 0
  kill "$SMB_PID" 2>/dev/null && gui_wait 30 gui_gone "$SMB_PID" || kill -KILL -- "-$SMB_PID" 2>/dev/null
  wait "$SMB_PID" 2>/dev/null || true  # its status: ended, as asked
  kill -KILL -- "-$SMB_PID" 2>/dev/null || true  # a connection process left behind
  SMB_PID=""
}

# smb_client COMMANDS: smbclient's commands on the share.
smb_client() {
  /usr/bin/smbclient -s "$SMB_ROOT/smb.conf" -p "$SMB_PORT" -N //127.0.0.1/share -c "$1"
}

# smb_put NAME: a file put through the share, as a Mac makes one.
smb_put() {
  echo "$1" >"$SMB_ROOT/upload"
  smb_client "put $SMB_ROOT/upload $1" >/dev/null 2>"$SMB_ROOT/client.err"
}

# smb_put_afpinfo NAME TYPECREATOR LABEL: the AfpInfo record a Mac writes
# through the stream: signature "AFP\0", version 1.0, reserved, backup date
# "never", then the Finder information (type and creator, finderFlags with
# LABEL in bits 1 to 3, the rest zero), ProDOS information, reserved.
smb_put_afpinfo() {
  {
    printf 'AFP\0\0\0\1\0\0\0\0\0\0\0\0\200'
    printf '%s' "$2"
    printf "\\0\\$(printf '%03o' $(($3 << 1)))"
    printf '\0%.0s' $(seq 22)
    printf '\0%.0s' $(seq 12)
  } >"$SMB_ROOT/afpinfo"
  [ "$(stat -c %s "$SMB_ROOT/afpinfo")" -eq 60 ] || gui_fail "an AfpInfo record of $(stat -c %s "$SMB_ROOT/afpinfo") bytes"
  smb_client "put $SMB_ROOT/afpinfo $1:AFP_AfpInfo" >/dev/null 2>"$SMB_ROOT/client.err"
}

# smb_label NAME: the label in the AfpInfo record read through the stream
# (bits 1 to 3 of byte 25: finderFlags' low byte), then its type and
# creator; "none" when the share has no record.
smb_label() {
  local back=$SMB_ROOT/afpinfo-back
  rm -f "$back"
  smb_client "get $1:AFP_AfpInfo $back" >/dev/null 2>&1 && [ -s "$back" ] || { echo none; return 0; }
  echo "$((($(od -An -tu1 -j25 -N1 "$back") >> 1) & 7)) $(dd if="$back" bs=1 skip=16 count=8 2>/dev/null)"
}
