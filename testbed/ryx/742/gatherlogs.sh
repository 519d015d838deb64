deployment manager fixture gatherlogs.sh, release 7.4.2
