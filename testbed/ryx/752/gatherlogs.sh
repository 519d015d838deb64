deployment manager fixture gatherlogs.sh, release 7.5.2
