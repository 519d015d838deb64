// MemberType: the type of the one member a single-member PATCH carries.
#ifndef MEMBERTYPE_H
#define MEMBERTYPE_H

enum MemberType : int {
    MEMBER_BOOL = 0,
    MEMBER_INTEGER = 1,
    MEMBER_NUMBER = 2,
    MEMBER_STRING = 3,
    MEMBER_LONGLONG = 4,
    MEMBER_OBJECT = 5,
    MEMBER_OBJECT_LIST = 6,
};

#endif
