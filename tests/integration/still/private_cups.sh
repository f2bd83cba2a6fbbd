#!/usr/bin/env bash
# A CUPS scheduler of its own in a folder, with one PDF queue that writes each
# job to FOLDER/out/job.pdf. "start FOLDER [PPD]" prints the scheduler's pid
# and leaves it running (CUPS_SERVER=FOLDER/cups.sock reaches it); the queue
# takes the PPD file given, else the generic PDF printer's. "stop FOLDER"
# ends it by that pid.
set -euo pipefail
cmd=$1
dir=$2
ppd=${3:-}
case "$cmd" in
start)
  mkdir -p "$dir"/{conf,spool,cache,state,tmp,log,out}
  chmod 755 "$dir" "$dir"/conf "$dir"/state "$dir"/log
  chmod 777 "$dir"/out "$dir"/spool "$dir"/cache "$dir"/tmp
  cat > "$dir/conf/cupsd.conf" <<CONF
Listen $dir/cups.sock
WebInterface No
Browsing No
LogLevel warn
<Location />
  Order allow,deny
  Allow all
</Location>
CONF
  cat > "$dir/conf/cups-files.conf" <<CONF
ServerRoot $dir/conf
RequestRoot $dir/spool
CacheDir $dir/cache
StateDir $dir/state
TempDir $dir/tmp
AccessLog $dir/log/access_log
ErrorLog $dir/log/error_log
PageLog $dir/log/page_log
FileDevice Yes
Sandboxing Relaxed
CONF
  cupsd -f -c "$dir/conf/cupsd.conf" -s "$dir/conf/cups-files.conf" &
  pid=$!
  echo "$pid" > "$dir/cupsd.pid"
  for _ in $(seq 100); do
    [ -S "$dir/cups.sock" ] && break
    sleep 0.05
  done
  export CUPS_SERVER="$dir/cups.sock"
  if [ -n "$ppd" ]; then
    lpadmin -p PDF -E -v "file://$dir/out/job.pdf" -P "$ppd"
  else
    lpadmin -p PDF -E -v "file://$dir/out/job.pdf" -m lsb/usr/cupsfilters/Generic-PDF_Printer-PDF.ppd
  fi
  lpadmin -d PDF
  lpadmin -p PDF -o PageSize=A4 -o media=A4
  echo "$pid"
  ;;
stop)
  if [ -f "$dir/cupsd.pid" ]; then
    pid=$(cat "$dir/cupsd.pid")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    rm -f "$dir/cupsd.pid"
  fi
  chmod -R u+rwX "$dir" 2>/dev/null || true
  ;;
esac
