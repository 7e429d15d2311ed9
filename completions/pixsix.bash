# bash completion for pixsix and palshrink: options, then image files.
_pixsix_complete() {
  local cur=${COMP_WORDS[COMP_CWORD]} options
  case ${COMP_WORDS[0]##*/} in
    pixsix) options="-raw -margin -7bit -compact --help --version" ;;
    palshrink) options="-dither -perceptual --help --version" ;;
  esac
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
  else
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  fi
}
complete -o filenames -F _pixsix_complete pixsix palshrink
