#P newobj 20 20 180 20 velto @group #1 @user #2 @interface #4;
