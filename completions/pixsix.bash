# bash completion for pixsix, palshrink and pixshow: options, then image files.
_pixsix_complete() {
  local cur=${COMP_WORDS[COMP_CWORD]} options
  case ${COMP_WORDS[0]##*/} in
    pixsix) options="-raw -margin -7bit -compact --help --version" ;;
    palshrink) options="-fast -dither -perceptual --help --version" ;;
    pixshow)
      options="-s --size --cells --center --centre --probe -e --enlarge -c --colors -n --no-dither
               -F --fast --best -r --row-passes -8 --8bit -f --force -t --timeout -m --max-pixels
               --loops -g --grid --no-labels --files0 -h --help -V --version"
      # Options that take a value complete nothing after them.
      case ${COMP_WORDS[COMP_CWORD - 1]} in
        -s | --size | --cells | -c | --colors | -t | --timeout | -m | --max-pixels | --loops | -g | --grid)
          COMPREPLY=()
          return
          ;;
        --probe)
          mapfile -t COMPREPLY < <(compgen -W "auto tty none" -- "$cur")
          return
          ;;
      esac
      ;;
  esac
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
  else
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  fi
}
complete -o filenames -F _pixsix_complete pixsix palshrink pixshow
