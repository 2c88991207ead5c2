# What the fuzzing scripts share: the longest input each target is given.
max_len() {
  case $1 in
    interpret) echo 12288 ;;
    command_line) echo 1024 ;;
    *) echo 4096 ;;
  esac
}
