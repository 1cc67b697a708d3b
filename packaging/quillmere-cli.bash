# SPDX-License-Identifier: MIT
# bash completion for quillmere-cli
_quillmere_cli() {
  local cur prev words cword
  _init_completion || return

  local command="" i
  for ((i = 1; i < cword; i++)); do
    case ${words[i]} in
      tx | rx | search | reflect | ping | info | agent) command=${words[i]}; break ;;
    esac
  done

  case $prev in
    --size | --rate | --refresh | --duration | --batch | --streams | --threads | --cpus) return ;;
    --trial | --min | --max | --tolerance | --resolution | --sizes | --settle) return ;;
    --burst-repeat | --burst-max | --port | --ping-rate | --ping-port | --burst-ms) return ;;
    --log) _filedir; return ;;
    --idle)
      local modes="sleep spin"
      [[ $command == rx ]] && modes="hybrid sleep spin"
      COMPREPLY=($(compgen -W "$modes" -- "$cur"))
      return
      ;;
    --timestamps)
      COMPREPLY=($(compgen -W "monotonic realtime" -- "$cur"))
      return
      ;;
    --xdp)
      COMPREPLY=($(compgen -W "copy zerocopy" -- "$cur"))
      return
      ;;
    --dest | --local | --metrics | --agent | --listen) return ;;
    --tos | --ttl | --group | --source) return ;;
    --max-rate | --max-duration | --max-sessions) return ;;
    --key-file | --new-key | --mesh) _filedir; return ;;
    --dscp | --expect-dscp)
      COMPREPLY=($(compgen -W "CS0 CS1 CS2 CS3 CS4 CS5 CS6 CS7 AF11 AF12 AF13 AF21 AF22 AF23
        AF31 AF32 AF33 AF41 AF42 AF43 EF VA" -- "$cur"))
      return
      ;;
    --interface)
      COMPREPLY=($(compgen -W "$(ls /sys/class/net 2>/dev/null)" -- "$cur"))
      return
      ;;
  esac

  local options
  case $command in
    tx)
      options="--dest --broadcast --size --rate --refresh --local --duration --json --metrics"
      options+=" --batch --gso --streams --idle --timestamps --ping --ping-rate --ping-port"
      options+=" --agent --key-file --bidir --burst-ms --xdp"
      options+=" --port --dscp --tos --ttl --interface -4 -6"
      ;;
    rx)
      options="--refresh --local --duration --json --metrics --batch --gro --idle --report"
      options+=" --quiet --clocks-synced --threads --cpus --agent --key-file --size --rate"
      options+=" --streams --xdp"
      options+=" --port --interface --group --source --ip-fields --expect-dscp -4 -6"
      ;;
    search)
      options="--dest --trial --min --max --tolerance --resolution --sizes --settle --curve"
      options+=" --burst --burst-repeat --burst-max --refresh --local --json --batch --gso"
      options+=" --agent --key-file --port -4 -6"
      ;;
    reflect)
      options="--port --local --stateful --max-rate --ptp --refresh --duration --json --metrics"
      options+=" -4 -6"
      ;;
    ping)
      options="--dest --port --rate --size --duration --refresh --json --log --local"
      options+=" --stateful --ptp --clocks-synced --metrics --dscp --tos --ttl -4 -6"
      ;;
    agent)
      options="--listen --key-file --new-key --max-rate --max-duration --max-sessions --mesh"
      options+=" --metrics"
      ;;
    info) options="--json --interface" ;;
    *)
      COMPREPLY=($(compgen -W "tx rx search reflect ping info agent --version --help" -- "$cur"))
      return
      ;;
  esac
  # Each option may be given once: offer only those not given yet.
  local given=" ${words[*]:1:cword-1} " left="" option
  for option in $options; do
    [[ $given == *" $option "* ]] || left+=" $option"
  done
  COMPREPLY=($(compgen -W "$left" -- "$cur"))
} &&
  complete -F _quillmere_cli quillmere-cli
